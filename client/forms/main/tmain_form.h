#pragma once

// TMainForm: the program's main window and its spine. Made once by the main procedure (its
// constructor is the window's FormCreate: it binds and starts the core, restores the user's
// settings and places the controls), it reacts to every event of the core (transitions,
// warnings, call breaks, incoming queries, remote commands, user details) and of the address
// book, places and ends calls, switches the three conference modes and the three view modes,
// rings and plays the busy and wait tones, counts missed calls, and closes in a fixed order.
//
// The core raises its events in the middle of decoding a status word, so no handler opens a
// dialog there: each runs its steps up to its first modal one at once and posts the rest as
// one queued call, which checks the state again before it acts. Dialogs are closed with
// done(), never deleted while their exec() runs.
//
// Outside texts (display names, ids, server names, language-module texts) are plain text in
// every label, box, tool tip and tray hint.
//
// The files of this class: tmain_form.cpp (creation and the controls), tmain_form_calls.cpp
// (the call flow), tmain_form_dialogs.cpp (login, incoming prompt, missed calls, first run),
// tmain_form_view.cpp (view modes, UpdateControls, timers, media controls), tmain_form_close.cpp
// (showing, hiding and the shutdown).
//
// Threads: the main thread.

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/components/books/ibooks.h"
#include "client/components/core/core_types.h"
#include "client/components/core/host_mailbox.h"
#include "client/components/core/icore.h"
#include "client/components/core/tapplication_info.h"
#include "client/components/hardware/tkx_hard_ware.h"
#include "client/components/magnet/tmagnet.h"
#include "client/components/media/sound_channel.h"
#include "client/components/media/twave_player.h"
#include "client/components/skin/skin_frame.h"
#include "client/components/skin/theme_engine.h"
#include "client/components/systray/tray_backend.h"
#include "client/components/systray/tsys_tray.h"
#include "client/components/ui/iscreen_saver.h"
#include "client/components/ui/iui.h"
#include "client/components/videopanel/tregion_button.h"
#include "client/components/videopanel/tvideo_panel.h"
#include "client/forms/dialogs/tincomming_starter.h"
#include "client/forms/dialogs/tlogin_form.h"
#include "client/forms/dialogs/tmissed_form.h"
#include "client/forms/info/tinfo_form_form.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/multi/tmulti_frame.h"
#include "platform/sys/clock.h"

namespace brisvane {

// What the main window is made with.
struct TMainFormParts {
  ICore& core;
  IBooks& books;
  IUi& ui;
  IScreenSaver& screen_saver;
  const kx::Clock& clock;
  // Null: the desktop's notification area.
  std::unique_ptr<TrayBackend> tray_backend = nullptr;
  // Null: the process's sound channel.
  SoundChannel* sounds = nullptr;
};

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  // The window's FormCreate: the core is started here.
  explicit TMainForm(TMainFormParts parts);
  ~TMainForm() override;

  // ---- Start-up and shutdown ----

  // Gives the engine a window of this form for proxy questions.
  void RegisterProxyDialog();
  // Whether the start keeps the window hidden (a hidden start with a tray to hide in).
  bool StartsHidden() const { return starts_hidden_; }
  void ShowMainWindow();
  // Hides to the tray (minimised when the desktop has no tray).
  void TrayButtonClick();
  void RequestClose();
  void CloseProgram();
  bool HiddenInTray() const { return hidden_in_tray_; }
  bool CloseRequested() const { return close_requested_; }
  bool FirstRunWizards() const { return first_run_wizards_; }
  bool LoginWizardPending() const { return login_wizard_pending_; }
  const QString& LanguageFile() const { return language_file_; }

  // What the application does to end (tests replace it).
  std::function<void()> TerminateApplication;
  // Told once the window has closed (the main procedure ends the message loop there).
  std::function<void()> OnClosed;

  // The automation objects' hooks (set by the automation layer; empty until then).
  std::function<void(TKXTransition)> ServerStatusHook;
  std::function<void(TKXTransition)> ClientStatusHook;
  std::function<void()> CloseHook;
  std::function<void(const QByteArray&, const std::string&)> CommandHook;
  std::function<void()> SkinChangeHook;
  std::function<void()> TrackHook;
  std::function<void(const std::string&, int32_t)> StatusResultHook;
  // The pending automation call request's next step (after each transition and call break).
  std::function<void()> CallProcessStep;

  // ---- Call flow ----

  void KXStatusModeChange(TKXTransition transition);
  void KXCoreWarning(TWarningNotify warning);
  void KXStatusCallBreak(TCallBreakReason reason);
  void KXCoreIncommingQuery(bool start, TInviteType type);
  void KXCoreCommand(const QByteArray& text, const std::string& user);
  void KXCoreUserDetail(const std::string& id);
  void KXBooksUserList(uint32_t kind);
  void KXBooksBookNotify(const QString& name, TActionEnum action, TBookMessages result);
  void KXBooksStatusNotify(const std::string& id, int32_t status);
  // The engine's proxy question (answered at once until the proxy dialog exists).
  void ProxyMessage(const HostMessage& message);

  void YesButtonClick();
  void NoButtonClick();
  void SetConferenceMode(int mode);
  void CallFromList(int picture, const std::string& id, const QString& name);
  // The address book's list: sub-item 0 the id, the item's caption and state picture.
  void UserListDblClick(const std::string& id, const QString& caption, int state_picture);
  void UserListClick(const std::string& id);
  void EnterConference();
  void LeaveConference();
  void StopSounds();
  void StopBusyTone();

  int ConferenceMode() const { return conference_mode_; }
  const std::string& CalleeID() const { return callee_id_; }
  TInviteType InviteType() const { return invite_type_; }
  bool IncomingIsCall() const { return incoming_is_call_; }
  TIncommingStarter* IncomingPrompt() const { return incoming_prompt_.data(); }
  bool CallAsPublic() const { return call_as_public_; }
  void SetCallAsPublic(bool value) { call_as_public_ = value; }
  bool BusyToneOn() const { return busy_tone_on_; }
  int MissedCount() const { return missed_count_; }
  const QDateTime& LastIncomingTime() const { return last_incoming_time_; }
  const QDateTime& FirstMissedTime() const { return first_missed_time_; }
  const QDateTime& MissedSince() const { return missed_since_; }
  const QString& ConferenceName() const { return conference_name_; }
  void SetConferenceName(const QString& name) { conference_name_ = name; }
  TMultiFrame* GroupFrame() const { return group_frame_.data(); }
  TLoginForm* LoginForm() const { return login_form_.data(); }
  TMissedForm* MissedForm() const { return missed_form_.data(); }
  TInfoFormForm* InfoForm() const { return info_form_.data(); }
  const QString& LastLoginName() const { return last_login_name_; }
  bool RecordIndicatorShown() const;
  // The call-to list as it is saved.
  QStringList CallToList() const;

  // ---- Dialogs ----

  // Login when not logged in, logout (asked) when logged in.
  void ActionLoginExecute();
  // The missed-calls notice (the queued handler of the main window's own message).
  void MissedCallsMessage();
  void ShowLoginWizard();
  // The first-run sequence (queued after the first show).
  void FirstRun();

  // ---- View modes and controls ----

  void SetViewMode(int mode);
  int ViewMode() const { return view_mode_; }
  int PreviousViewMode() const { return previous_view_mode_; }
  void UpdateControls();
  void ShowQuality(int index);
  void ShowServerName();
  void MainVideoDblClick();
  void SelfVideoDblClick();
  void FullScreenTrigger();
  // Escape in full screen: back to the view before it.
  void LeaveFullScreen();

  SkinFrame& Skin() const { return *skin_; }
  QWidget* Client() const { return skin_->Client(); }
  TKXHardWare& HardWare() { return hardware_; }
  TKXCameraDevice& CameraSlot() const { return *camera_slot_; }
  TKXMicrophoneDevice& MicrophoneSlot() const { return *microphone_slot_; }
  TSysTray& Tray() { return *tray_; }
  int TrayPicture() const { return tray_picture_; }
  ThemeEngine& Themes() { return themes_; }
  TApplicationInfo& ApplicationInfo() { return application_info_; }
  TWavePlayer& RingWave() { return ring_wave_; }
  TWavePlayer& WaitWave() { return wait_wave_; }
  TWavePlayer& BusyWave() { return busy_wave_; }
  TWavePlayer& EchoWave() { return echo_wave_; }

  // The actions, menus, controls and timers, by the names the tests find them by too.
  QAction* ActionLogin;
  QAction* ActionConnect;
  QAction* ActionDisconnect;
  QAction* ActionConfType;
  QAction* ActionConfPrivate;
  QAction* ActionConfMulti;
  QAction* ActionConfCast;
  QAction* ActionPip;
  QAction* ActionSendVideo;
  QAction* ActionSendAudio;
  QAction* ActionPlayAudio;
  QAction* ActionEcho;
  QAction* ActionHardware;
  QAction* ActionNetwork;
  QAction* ActionPreferences;
  QAction* ActionBook;
  QAction* ActionHistory;
  QAction* ActionDSearch;
  QAction* ActionChat;
  QAction* ActionStatusPanel;
  QAction* FullScreenItem;
  QAction* CompactItem;
  QAction* HelpTopicsItem;
  QAction* OnlineHelpItem;
  QAction* AboutItem;
  QAction* SystemInfoItem;
  QAction* PopupNormalItem;
  QAction* PopupCompactItem;
  QAction* PopupFullScreenItem;
  QAction* PopupPreferencesItem;
  QAction* RestoreItem;
  QAction* ExitItem;

  QMenuBar* MainMenuBar;
  QMenu* ViewMenu;
  QMenu* ModeMenu;
  QMenu* SetupMenu;
  QMenu* SkinsMenu;
  QMenu* LanguagesMenu;
  QMenu* HelpMenu;
  QMenu* VideoPopupMenu;
  QMenu* TrayMenu;
  QToolButton* MultiButton;
  QLabel* SeSkinLabel1;
  QFrame* StatusPanel;
  QLabel* StatusLabel;
  QComboBox* CallingID;
  QToolButton* ConnectButton;
  QToolButton* DisconnectButton;
  QFrame* ScreenPanel;
  TVideoPanel* MainVideoPanel;
  TVideoPanel* SelfVideoPanel;
  TRegionButton* SelfInButton;
  TRegionButton* SelfOutButton;
  TRegionButton* RecordIndicator;
  QWidget* ToolPanel;
  QLabel* QualityImage;
  QToolButton* BookButton;
  QToolButton* SearchButton;
  QToolButton* HistoryButton;
  QToolButton* ChatButton;
  QFrame* SetupPanel;
  QToolButton* EchoButton;
  QToolButton* VolumeButton;
  QSlider* VolumeBar;
  QToolButton* RecButton;
  QProgressBar* RecLevelBar;
  QSlider* RecBar;
  QToolButton* VideoButton;
  QSlider* SaturationBar;
  QWidget* StatusBar;
  QLabel* StatusPicture;
  QLabel* StatusText;
  QLabel* StatusRateSent;
  QLabel* StatusRateReceived;
  QLabel* StatusServer;

  // Escape, enabled only in full screen.
  QShortcut* LeaveFullScreenKey;

  QTimer* StatTimer;
  QTimer* QualityTimer;
  QTimer* BusyTimer;
  QTimer* WaitTimer;
  QTimer* CallTimer;
  // Absent while idle.
  QPointer<QTimer> DelayedLoginTimer;

 public slots:
  void Localize();

 signals:
  // The window's own message (WM_KX_MISSEDCALLS), delivered queued.
  void MissedCallsPosted();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // ---- Creation (tmain_form.cpp) ----
  void BuildControls();
  void BuildMenus();
  void BuildTimers();
  void LoadPictures();
  void LoadSounds();
  void BindEvents();
  void ReadInitialized();
  void ChooseDevices();
  void LoadLanguage();
  QToolButton* MakeToolButton(QWidget* parent, const char* name, int x, int y, int size);
  QSlider* MakeSlider(QWidget* parent, const char* name, int x, int y, int maximum, int tick);
  void SetImage(QToolButton* button, int index);
  void SetStatusPicture(int index);
  void SetTrayPicture(int index);
  void SetStatusText(const QString& text);
  void SetStatusPanelWidths(int rate_width, int spare);
  QPixmap Picture(const QString& name) const;

  // ---- Call flow (tmain_form_calls.cpp) ----
  void ActionConnectExecute();
  void ActionDisconnectExecute();
  void RememberCallee();
  void CallToReturnPressed();
  void CallToTextChanged(const QString& text);
  void ActionConfTypeExecute();
  void WaitTimerTimer();
  void StartBusyTone(const QString& text);
  void IncomingPromptLater(uint64_t generation, bool switch_mode, bool group);
  void WarningLater(TWarningNotify warning);
  void EndIncoming();
  // The rights notice, when the account lacks group and multicast conferences.
  void ShowRightsNotice();
  // `text` cut to the longest a box or status text shows.
  static QString Cut(const QString& text);

  // ---- Dialogs and first run (tmain_form_dialogs.cpp) ----
  void ActionLoginLoggedOut();
  void ActionLoginLoggedIn();
  void StartDelayedLogin();
  void DelayedLoginFired();
  void PropertiesReceived();
  // Runs `step` from the event loop, never inside an event of the core.
  void Later(std::function<void()> step);

  // ---- View and controls (tmain_form_view.cpp) ----
  void StatTimerTimer();
  void QualityTimerTimer();
  void CallTimerTimer();
  void ActionSendVideoExecute();
  void ActionSendAudioExecute();
  void ActionPlayAudioExecute();
  void ActionEchoExecute();
  void ActionPipExecute();
  void VolumeBarChange(int position);
  void RecBarChange(int position);
  void SaturationBarChange(int position);
  void SideWindow(QAction* action);
  void HelpTopicsClick();
  void OnlineHelpClick();
  void SystemInfoClick();
  void PopupMenuOpening();
  void UpdateScreenSaver();
  bool SelfViewMouse(QEvent* event);
  void MainSkinRestore();

  // ---- Showing, hiding and closing (tmain_form_close.cpp) ----
  void MainSkinClose();
  bool FormCloseQuery();
  void FormClose();
  void RestoreItemClick();
  void TrayMouseUp(Qt::MouseButton button);

  ICore& core_;
  IBooks& books_;
  IUi& ui_;
  IScreenSaver& screen_saver_;
  const kx::Clock& clock_;
  TApplicationInfo application_info_;
  ThemeEngine themes_;
  TMagnet* magnet_ = nullptr;
  SkinFrame* skin_ = nullptr;
  std::unique_ptr<TSysTray> tray_;
  TKXHardWare hardware_;
  TKXCameraDevice* camera_slot_ = nullptr;
  TKXMicrophoneDevice* microphone_slot_ = nullptr;
  HostMailbox proxy_mailbox_;
  SoundChannel& sounds_;
  TWavePlayer ring_wave_;
  TWavePlayer wait_wave_;
  TWavePlayer busy_wave_;
  TWavePlayer echo_wave_;

  // Start-up and shutdown.
  bool first_run_wizards_ = false;
  bool login_wizard_pending_ = false;
  bool network_part_done_ = false;
  bool first_run_posted_ = false;
  bool properties_received_ = false;
  bool hidden_in_tray_ = false;
  bool starts_hidden_ = false;
  bool close_requested_ = false;
  bool closed_ = false;
  QString language_file_;

  // Call flow.
  int conference_mode_ = kModeStandard;
  std::string callee_id_;
  TInviteType invite_type_ = itCall;
  bool incoming_is_call_ = false;
  QPointer<TIncommingStarter> incoming_prompt_;
  // Counts the incoming queries: a queued prompt shows only for the query it was posted for.
  uint64_t incoming_generation_ = 0;
  bool call_as_public_ = false;
  bool busy_tone_on_ = false;
  int missed_count_ = 0;
  QDateTime last_incoming_time_;
  QDateTime first_missed_time_;
  QDateTime missed_since_;
  QDateTime ring_time_;
  QString conference_name_;
  QPointer<TMultiFrame> group_frame_;
  QPointer<TLoginForm> login_form_;
  QPointer<TMissedForm> missed_form_;
  QPointer<TInfoFormForm> info_form_;
  QString last_login_name_;
  bool hardware_dialog_open_ = false;
  bool preferences_open_ = false;
  bool group_join_dialog_open_ = false;
  bool network_dialog_open_ = false;
  bool network_test_open_ = false;
  bool login_dialog_open_ = false;
  bool hint_shown_ = false;
  bool changing_call_to_ = false;
  // The window is hidden and shown again to change whether it stays on top.
  bool topmost_changing_ = false;

  // View.
  int view_mode_ = kViewNormal;
  int previous_view_mode_ = kViewNormal;
  int normal_left_ = 0;
  int normal_top_ = 0;
  bool dragging_self_view_ = false;
  QPoint drag_point_;
  uint32_t call_start_tick_ = 0;
  int tray_picture_ = kTrayOffline;
  bool inhibited_ = false;
  bool slider_triggers_ = false;
};

}  // namespace brisvane
