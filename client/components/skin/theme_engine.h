#pragma once

// ThemeEngine: the program's look. A theme is a Qt style sheet; theme 0 is the program's own
// (the "SKIN" resource). Selecting a theme applies it to the whole application, message boxes
// included. Theme files the user downloads come with the skins.
//
// Threads: the main thread.

#include <QString>
#include <QStringList>

namespace brisvane {

class ThemeEngine {
 public:
  int ThemeCount() const { return static_cast<int>(themes_.size()); }
  void ClearThemes() { themes_.clear(); }
  void AddTheme(const QString& style_sheet) { themes_ << style_sheet; }
  // Empties the list and loads the "SKIN" resource as its first entry; false (the list left
  // empty) without the resource.
  bool LoadResourceTheme();

  // Applies the theme of that index; false (nothing changed) for an index out of the list.
  bool SelectTheme(int index);
  // The selected theme's index; -1 before any.
  int CurrentTheme() const { return current_; }

 private:
  QStringList themes_;
  int current_ = -1;
};

}  // namespace brisvane
