#pragma once

// IUi: how the forms ask the user and open addresses. WidgetUi is the program's (skinned
// message boxes, SafeUrlOpener); tests pass a fake that answers from a script.
//
// Outside text (display names, ids, server names, language-module texts) reaches these boxes
// as plain text: they show no markup.
//
// Threads: the main thread. The box calls run a nested event loop: the forms call them from
// queued calls, never inside an event of the core.

#include <QString>
#include <string>

namespace brisvane {

enum TMessageKind : int { mkWarning = 0, mkError, mkInformation, mkConfirmation };
enum TMessageButtons : int { mbOK = 0, mbYesNo, mbOKCancel };

// Modal results as the forms compare them (a dialog's exec() answers them too).
inline constexpr int kResultNone = 0;
inline constexpr int kResultOk = 1;
inline constexpr int kResultClosed = 2;  // cancelled or closed
inline constexpr int kResultAbort = 3;
inline constexpr int kResultIgnore = 5;
inline constexpr int kResultYes = 6;
inline constexpr int kResultNo = 7;

class IUi {
 public:
  virtual ~IUi() = default;

  // The form's themed message box; answers 1 (OK), 2 (closed or cancelled), 6 (Yes) or 7 (No).
  // An empty caption shows the program's title.
  virtual int IncCallMessage(TMessageKind kind, const QString& text, TMessageButtons buttons,
                             const QString& caption = QString()) = 0;
  // A question the user may choose not to be asked again (the named setting); 6, 7 or 2.
  virtual int ConfirmAction(const QString& text, const std::string& setting) = 0;
  // An absolute http or https address in the user's browser; false when refused.
  virtual bool OpenUrl(const QString& url) = 0;
  // A file of the program's own (the local help page) by its absolute path.
  virtual bool OpenLocalFile(const QString& path) = 0;
};

}  // namespace brisvane
