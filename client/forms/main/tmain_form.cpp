// TMainForm: creation (FormCreate), the controls, menus and timers, and Localize.

#include "client/forms/main/tmain_form.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QScreen>
#include <QShortcut>
#include <QSignalBlocker>
#include <filesystem>

#include "client/components/common/data_folders.h"
#include "client/components/common/format_text.h"
#include "client/components/common/language_module.h"
#include "client/components/common/localize_forms.h"
#include "client/components/common/program_globals.h"
#include "client/components/common/resource_access.h"
#include "client/components/core/core_constants.h"
#include "client/components/hardware/tkx_camera_device.h"
#include "client/components/hardware/tkx_microphone_device.h"
#include "client/components/skin/scale_fonts.h"
#include "client/forms/dialogs/tincomming_starter.h"
#include "client/forms/dialogs/tlogin_form.h"
#include "client/forms/dialogs/tmissed_form.h"
#include "client/forms/info/tinfo_form_form.h"
#include "client/forms/main/main_constants.h"
#include "client/forms/multi/tmulti_frame.h"
#include "platform/registry/reg_key.h"
#include "platform/registry/reg_number.h"

namespace brisvane {
namespace {

// Builds the main window in code and brings the program up around it. The constructor makes the
// controls, then the menus and timers, loads pictures and sounds, binds the engine's and books'
// notifications, and then starts the engine and applies stored settings, language and devices.
// Actions hold the state: tool buttons, the menu bar and the pop-up menus share them, so icons,
// texts and enabling are set on the action. The order counts throughout, because later steps use
// the widgets, slots and identity texts that earlier ones made. The destructor takes the bound
// handlers off again, and Localize can run again whenever the language changes.
QString Resource(const char* name) { return GetResourceText(QString::fromLatin1(name)); }

// The sound of a resource under ":/sounds/".
std::vector<uint8_t> SoundResource(const QString& name) {
  // Makes the compiled-in resources available before the ":/" path is opened. A name without a
  // file gives an empty vector, which LoadSounds passes on to the wave object as it is.
  InitProgramResources();
  QFile file(QStringLiteral(":/sounds/") + name + QStringLiteral(".wav"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// The numbered steps run in a fixed order. Identity texts come before the engine starts and before
// ReadInitialized, which builds its registry path from RegString. Language and settings are read
// after the start, and devices are chosen before their slots connect. Without a sound channel in
// the parts, the four waves share the default one.
TMainForm::TMainForm(TMainFormParts parts)
    : QWidget(nullptr),
      core_(parts.core),
      books_(parts.books),
      ui_(parts.ui),
      screen_saver_(parts.screen_saver),
      clock_(parts.clock),
      proxy_mailbox_([this](const HostMessage& message) { ProxyMessage(message); }),
      sounds_(parts.sounds != nullptr ? *parts.sounds : SoundChannel::Default()),
      ring_wave_(sounds_),
      wait_wave_(sounds_),
      busy_wave_(sounds_),
      echo_wave_(sounds_) {
  setObjectName(QStringLiteral("MainForm"));
  TerminateApplication = [] { QCoreApplication::quit(); };
  magnet_ = new TMagnet(this);
  magnet_->SetMoveCluster(true);
  TMagnet::SetMainForm(this);
  skin_ = new SkinFrame(this, magnet_);
  skin_->SetClientSize(QSize(kMainClientWidth, kMainClientHeight));
  // The outer size is worked out from the client size, frame included. Giving it as both the
  // smallest and the largest size fixes the window while it is being set up; the constraints are
  // restored near the end of the constructor.
  const QSize outer = skin_->FrameSizeFor(skin_->ClientSize());
  skin_->SetConstraints(outer, outer);
  connect(skin_, &SkinFrame::MinimizeClicked, this, &TMainForm::TrayButtonClick);
  connect(skin_, &SkinFrame::MaximizeClicked, this, &TMainForm::FullScreenTrigger);
  connect(skin_, &SkinFrame::RestoreClicked, this, &TMainForm::MainSkinRestore);
  connect(skin_, &SkinFrame::CloseClicked, this, &TMainForm::MainSkinClose);
  // Queued, so the handler runs from the event loop and not inside the code that emits the signal.
  connect(this, &TMainForm::MissedCallsPosted, this, &TMainForm::MissedCallsMessage,
          Qt::QueuedConnection);

  // The tray object must exist before SetTrayPicture and the hint below use it. Its menu is
  // attached only at the end of the constructor, when the actions behind it are ready to run.
  tray_ = std::make_unique<TSysTray>(this, std::move(parts.tray_backend));
  connect(tray_.get(), &TSysTray::OnMouseUp, this,
          [this](Qt::MouseButton button, QPoint) { TrayMouseUp(button); });

  // BuildMenus gives the buttons their default actions and hangs the context menu on the video
  // panels, so the controls come first. LoadPictures must follow both: setDefaultAction replaces a
  // button's icon with the action's, so icons put on the buttons earlier would be lost.
  BuildControls();
  BuildMenus();
  BuildTimers();
  LoadPictures();
  LoadSounds();
  // The slot draws into MainVideoPanel, so this can't move above BuildControls. Both slot pointers
  // are used later, by ChooseDevices, the sliders and the Connect calls.
  camera_slot_ = &hardware_.CameraDevices().Add(kAviVideoSlotName);
  camera_slot_->SetVideoPanel(MainVideoPanel);
  microphone_slot_ = &hardware_.Microphones().Add(kMicrophoneSlotName);
  hardware_.SetCore(&core_);
  // Bound before the engine starts, so that a notification sent during the start already finds its
  // handler.
  BindEvents();
  // Puts the form among those that LocalizeForms reaches. This has to come before LoadLanguage,
  // which relies on it to redo the texts once a language module is in place.
  RegisterForm(this);

  TProgramGlobals& globals = ProgramGlobals();
  // 1. The program's own theme.
  themes_.LoadResourceTheme();
  // 3. The program's identity and addresses.
  application_info_.AppName = Resource("APPNAME");
  application_info_.FullName = Resource("FULLNAME");
  application_info_.RegString = Resource("REGSTRING");
  application_info_.Version = Resource("VERSTRING");
  globals.DefaultHelpURL = Resource("DEFHELP");
  globals.HelpFileName = Resource("HELPFILE");
  globals.HomeSite = Resource("HOMESITE");
  globals.ServiceName = Resource("SERVICENAME");
  // 4. Missed calls count from now.
  missed_count_ = 0;
  first_missed_time_ = QDateTime();
  last_incoming_time_ = QDateTime();
  missed_since_ = QDateTime::currentDateTime();
  // 5. The font fix.
  ScaleFonts(this);
  // 6. The tray icon.
  SetTrayPicture(kTrayOffline);
  tray_->SetHint(LoadLocalizedStr(54933));
  tray_->SetVisible(true);
  // 7.
  globals.MainWindowReady = true;
  // 8. Centred on the screen.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    // The distance from each edge is half the spare space, added to the screen's own origin. The
    // lower bound of 0 keeps the top left corner, and with it the caption, on the screen when the
    // window is larger than the screen.
    move(area.x() + std::max(0, (area.width() - width()) / 2),
         area.y() + std::max(0, (area.height() - height()) / 2));
  }
  // 9. System Info runs the program folder's hardwaretest, when one is there.
  const QFileInfo test(QDir(ProgramFolder()).filePath(QStringLiteral("hardwaretest")));
  // The item is enabled only for a plain file that may be executed. A folder of that name, or a
  // file without execute permission, leaves it disabled.
  SystemInfoItem->setEnabled(test.isFile() && test.isExecutable());
  // 11. The engine.
  core_.SetApplicationInfo(&application_info_);
  // Identity and subsystem are set before Start, so the engine has them from its first step. The
  // server, address, port and file come from the program's globals, which must be filled before
  // this form is created.
  core_.SetSubsystem(asCommunicator);
  core_.Start(globals.SwitchServer, globals.SwitchServerIP, globals.SwitchPort, globals.SwitchFile);
  // 12.
  hardware_.CameraDevices().SetSaturation(core_.aFlags().int5);
  // 13.
  Localize();
  skin_->SetCaption(application_info_.FullName);
  // 14. The first run.
  ReadInitialized();
  // 15. Settings.
  kx::Variant self = kx::Variant::UI1(0);
  core_.ReadSetting(kSettingShowSelf, false, &self);
  int32_t show_self = 0;
  ActionPip->setChecked(self.ToInt32(&show_self) && show_self != 0);
  const TFlagsArray& flags = core_.aFlags();
  // Each axis is taken on its own, and a negative number keeps the place given in BuildControls.
  // With int2 = 10 and int3 = -1, the panel goes from (321, 305) to (10, 305).
  QPoint self_place = SelfVideoPanel->pos();
  if (flags.int2 >= 0) self_place.setX(flags.int2);
  if (flags.int3 >= 0) self_place.setY(flags.int3);
  SelfVideoPanel->move(self_place);
  // 16. The language.
  LoadLanguage();
  // 17. The theme: the program's own until theme files come.
  themes_.SelectTheme(0);
  // 18.
  skin_->RestoreConstraints();
  // 19.
  if (!camera_slot_->RenderCapability()) {
    // Without the render capability, full screen is taken away in two places: the frame's maximise
    // icon and the View menu's item.
    skin_->SetMaximizeIcon(false);
    FullScreenItem->setEnabled(false);
  }
  // 21. Sliders and the call-to list.
  {
    // The blockers stop setValue from calling the change handlers, which would treat the values
    // just read from the devices and the engine as if the user had moved the sliders. They end
    // with this block, and from then on the sliders work normally.
    const QSignalBlocker saturation(SaturationBar);
    const QSignalBlocker volume(VolumeBar);
    const QSignalBlocker microphone(RecBar);
    SaturationBar->setValue(hardware_.CameraDevices().Saturation());
    VolumeBar->setValue(core_.PlayVolume());
    RecBar->setValue(microphone_slot_->GetVolume());
  }
  {
    // Filling the list would otherwise report text changes to CallToTextChanged. The box takes at
    // most kMaxCallToEntries entries, so with a longer history the entries after the tenth are
    // left out.
    const QSignalBlocker quiet(CallingID);
    for (const std::string& entry : core_.History()) {
      CallingID->addItem(QString::fromStdString(entry));
    }
    // Adding the first item to an empty combo box selects it and copies it into the edit field.
    // Both are undone here, so the program doesn't start with an old address already typed in.
    CallingID->setCurrentIndex(-1);
    CallingID->setEditText(QString());
  }
  // 22. Pending messages once.
  QCoreApplication::processEvents();
  // 23. The devices.
  ChooseDevices();
  // Connecting comes after ChooseDevices, so a slot that had no device connects with the one just
  // chosen for it.
  camera_slot_->Connect();
  microphone_slot_->Connect();
  SetStatusPanelWidths(0, kStatusSpareIdle);
  // 25. A hidden start.
  if (globals.HiddenStart && !first_run_wizards_) {
    // Going to the tray needs a tray that can show the icon; otherwise the user would have no way
    // back to the window. The flags only record the hidden start, and the window itself is not
    // hidden here.
    if (tray_->TrayAvailable()) {
      hidden_in_tray_ = true;
      starts_hidden_ = true;
    } else {
      // Never without a window or an icon: minimised instead.
      setWindowState(windowState() | Qt::WindowMinimized);
    }
  } else if (first_run_wizards_) {
    // The first-run windows need a visible program, so they overrule a hidden start.
    globals.HiddenStart = false;
  }
  // 26.
  core_.GetProxySettings();
  core_.GetProxyNetMode();
  ShowQuality(kQualityNone);
  ShowServerName();
  // The program begins in the normal view, so there is nothing to switch back to yet.
  PopupNormalItem->setEnabled(false);
  UpdateControls();
  core_.SetCurrentServer(core_.CurrentServer());
  // 27.
  globals.ShutdownStarted = false;
  tray_->SetPopupMenu(TrayMenu);
}

// The engine and the books are held by reference and can outlive the form, while the handlers
// capture this. They are cleared before the members go, or a late notification would call into a
// destroyed form. A handler added in BindEvents needs its clearing line here too.
TMainForm::~TMainForm() {
  // Its handler gives my camera back to the main video panel, which must still be there.
  delete group_frame_.data();
  // Deleted here, while the form is still whole, instead of later among the child objects, when
  // the form's own members are already gone.
  if (incoming_prompt_ != nullptr) delete incoming_prompt_.data();
  core_.SetOnModeChange(nullptr);
  core_.SetOnWarning(nullptr);
  core_.SetOnCallBreak(nullptr);
  core_.SetOnIncommingQuery(nullptr);
  core_.SetOnCommand(nullptr);
  core_.SetOnUserDetail(nullptr);
  books_.SetOnUserList(nullptr);
  books_.SetOnBookNotify(nullptr);
  books_.SetOnStatusNotify(nullptr);
  // The main form is cleared only if it is still this one, so a form that has taken over that role
  // keeps it.
  if (TMagnet::MainForm() == this) TMagnet::SetMainForm(nullptr);
  ProgramGlobals().MainWindowReady = false;
}

// Ties the engine and books to the form's methods through lambdas that capture this. The set has
// to match the destructor's list of clearing calls exactly.
void TMainForm::BindEvents() {
  // Escape leaves full screen whichever control has the focus (a menu bar left in its
  // keyboard mode would take the key otherwise).
  LeaveFullScreenKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  LeaveFullScreenKey->setObjectName(QStringLiteral("LeaveFullScreenKey"));
  LeaveFullScreenKey->setContext(Qt::WindowShortcut);
  // Off at first. While enabled it would take Escape from the whole window, including controls and
  // dialogs' fields inside it that use the key themselves, so it should be on only in full screen.
  LeaveFullScreenKey->setEnabled(false);
  connect(LeaveFullScreenKey, &QShortcut::activated, this, &TMainForm::LeaveFullScreen);
  core_.SetOnModeChange([this](TKXTransition t) { KXStatusModeChange(t); });
  core_.SetOnWarning([this](TWarningNotify w) { KXCoreWarning(w); });
  core_.SetOnCallBreak([this](TCallBreakReason r) { KXStatusCallBreak(r); });
  core_.SetOnIncommingQuery(
      [this](bool start, TInviteType type) { KXCoreIncommingQuery(start, type); });
  core_.SetOnCommand(
      [this](const QByteArray& text, const std::string& user) { KXCoreCommand(text, user); });
  core_.SetOnUserDetail([this](const std::string& id) { KXCoreUserDetail(id); });
  books_.SetOnUserList([this](uint32_t kind) { KXBooksUserList(kind); });
  books_.SetOnBookNotify([this](const QString& name, TActionEnum action, TBookMessages result) {
    KXBooksBookNotify(name, action, result);
  });
  books_.SetOnStatusNotify(
      [this](const std::string& id, int32_t status) { KXBooksStatusNotify(id, status); });
}

// Gives the engine the mailbox's window as the place to send its proxy messages. They come back
// through the function set in the constructor's initialiser list, which passes each to
// ProxyMessage.
void TMainForm::RegisterProxyDialog() { core_.SetProxyDialog(proxy_mailbox_.window()); }

// Decides from one stored number what the first run still has to do. A missing value counts as 0:
// wizards and audio preparation. A 2 means audio preparation only, and 3 or more means nothing.
// When work was due, 3 is stored, so the next start returns early.
void TMainForm::ReadInitialized() {
  // The program's own key below Software, beside the engine's settings.
  const std::string path = "Software\\" + application_info_.RegString.toStdString();
  // Cleared first, so that each early return below leaves both wizards off.
  first_run_wizards_ = false;
  login_wizard_pending_ = false;
  kx::RegKey key;
  // Opened for writing, and created if missing, because the finished mark is written to the same
  // key. If it can't be opened, the program starts as if the first run were over.
  if (kx::RegKey::Open(kx::Hive::kCurrentUser, path, /*read_only=*/false, /*create=*/true, &key) !=
      kx::RegStatus::kOk) {
    return;
  }
  kx::RegValue value;
  const kx::RegStatus read = key.QueryValue(kInitializedValue, &value);
  int32_t initialized = 0;
  if (read == kx::RegStatus::kNotFound) {
    initialized = 0;
  } else if (read != kx::RegStatus::kOk || !kx::ReadRegNumber(value, &initialized)) {
    // A value that cannot be read: no wizards, no audio preparation.
    return;
  }
  if (initialized >= kInitializedDone) return;
  if (initialized < kInitializedAudioOnly) {
    first_run_wizards_ = true;
    login_wizard_pending_ = true;
  }
  // Reached for both 0 and 2, so audio is prepared with or without the wizards.
  core_.PrepareAudio();
  const uint32_t done = kInitializedDone;
  // A registry DWORD is stored lowest byte first, so 3 becomes 03 00 00 00. Only the low byte is
  // filled in, which holds as long as kInitializedDone stays below 256.
  const uint8_t bytes[4] = {static_cast<uint8_t>(done), 0, 0, 0};
  // If the mark can't be stored, the next start would find the same old value and the wizards
  // would return each time. They are dropped for this run too.
  if (key.SetValue(kInitializedValue, kx::kRegDword, bytes) != kx::RegStatus::kOk) {
    first_run_wizards_ = false;
    login_wizard_pending_ = false;
  }
}

void TMainForm::ChooseDevices() {
  // Until the hardware setup exists the user cannot choose a device: a slot without one takes
  // the first listed, as the first run's hardware step does, so that calls carry pictures
  // and sound. A choice once made is the engine's to keep.
  hardware_.RefreshDevices();
  // The same rule serves camera and microphone; the cast to the common base lets one loop handle
  // both, and comparing with camera_slot_ picks the matching device list.
  for (TKXDevice* slot :
       {static_cast<TKXDevice*>(camera_slot_), static_cast<TKXDevice*>(microphone_slot_)}) {
    const TKXDeviceSubSystem& list =
        slot == camera_slot_ ? static_cast<TKXDeviceSubSystem&>(hardware_.CameraDevices())
                             : static_cast<TKXDeviceSubSystem&>(hardware_.Microphones());
    // Entry 0 is passed over and entry 1 is taken, so the list needs at least two entries. With a
    // count of 1 the slot stays without a device. A slot that already names a device is left
    // alone, even if that device is not in the list now.
    if (slot->DeviceName() == kNoDeviceName && list.GetDeviceCount() > 1) {
      slot->SetDeviceName(list.GetDevice(1).Name);
    }
  }
  // The same pattern for sound output: index 0 moves to 1 when there is a second entry, and
  // another index is kept.
  if (core_.CurrentAudioRender() == 0 && core_.AudioRenderDevices().size() > 1) {
    core_.SetCurrentAudioRender(1);
  }
}

// Switches to the stored language, if it can be loaded. On an empty name or a module that doesn't
// load, the texts that Localize set earlier stay in place.
void TMainForm::LoadLanguage() {
  kx::Variant locale = kx::Variant::Bstr("");
  core_.ReadSetting(kSettingLocale, true, &locale);
  std::string name;
  locale.ToString(&name);
  // Cleared before the checks, so language_file_ holds a name only after its module has loaded.
  language_file_.clear();
  if (name.empty()) return;
  // Only a plain name of a language file of the user's or the program's "lang" folder loads.
  LanguageModuleHandle module = LoadLanguageModule(QString::fromStdString(name));
  if (!module) return;
  // The new module must be in place before LocalizeForms runs, since the forms then fetch their
  // texts again.
  LanguageModule = std::move(module);
  language_file_ = QString::fromStdString(name);
  LocalizeForms();
}

// A name without a file gives a null pixmap, not an error, so a missing picture shows as an empty
// button, label or tray icon.
QPixmap TMainForm::Picture(const QString& name) const {
  InitProgramResources();
  return QPixmap(QStringLiteral(":/images/") + name + QStringLiteral(".png"));
}

void TMainForm::LoadPictures() {
  const std::pair<QToolButton*, const char*> pictures[] = {
      {ConnectButton, "connect"}, {DisconnectButton, "disconnect"}, {BookButton, "book"},
      {SearchButton, "search"},   {HistoryButton, "history"},       {ChatButton, "chat"}};
  for (const auto& [button, name] : pictures) {
    const QIcon icon(Picture(QString::fromLatin1(name)));
    // The icon goes to the action where there is one. A tool button copies its default action's
    // icon again whenever the action changes, so an icon set on the button alone would vanish at
    // the next change of text or enabling.
    if (QAction* action = button->defaultAction()) {
      action->setIcon(icon);
    } else {
      button->setIcon(icon);
    }
    // Overrides the size from MakeToolButton, which would give the 36-pixel connect buttons icons
    // of only 30 pixels.
    button->setIconSize(QSize(32, 32));
  }
  RecordIndicator->SetGlyph(Picture(QStringLiteral("record")).toImage());
  SelfInButton->SetGlyph(Picture(QStringLiteral("self-in")).toImage());
  SelfOutButton->SetGlyph(Picture(QStringLiteral("self-out")).toImage());
}

// The ring, wait and busy sounds repeat until something stops them. The echo sound is not looped,
// so it plays once per start.
void TMainForm::LoadSounds() {
  ring_wave_.SetSound(SoundResource(QStringLiteral("RingWave")));
  ring_wave_.SetLoop(true);
  wait_wave_.SetSound(SoundResource(QStringLiteral("WaitWave")));
  wait_wave_.SetLoop(true);
  busy_wave_.SetSound(SoundResource(QStringLiteral("BusyWave")));
  busy_wave_.SetLoop(true);
  echo_wave_.SetSound(SoundResource(QStringLiteral("EchoWave")));
}

QToolButton* TMainForm::MakeToolButton(QWidget* parent, const char* name, int x, int y, int size) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, size, size);
  button->setAutoRaise(true);
  button->setIconSize(QSize(size - 6, size - 6));
  // A click then leaves the keyboard focus where it was, for example in the call-to box.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// The tick distance is also the page step, so a click on the groove moves by one mark. The three
// sliders each have ten such steps: 100 by 10, 1000 by 100 and 200 by 20.
QSlider* TMainForm::MakeSlider(QWidget* parent, const char* name, int x, int y, int maximum,
                               int tick) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setObjectName(QString::fromLatin1(name));
  slider->setGeometry(x, y, 100, 40);
  slider->setRange(0, maximum);
  slider->setTickInterval(tick);
  slider->setPageStep(tick);
  slider->setTickPosition(QSlider::TicksBelow);
  return slider;
}

void TMainForm::SetImage(QToolButton* button, int index) {
  // Skips loading when the picture is already shown, since this can be called on each refresh. The
  // icon test matters for index 0: a property never set also reads as 0, so without it
  // kSpeakerOnImage would never be loaded the first time.
  if (button->property(kImageIndex).toInt() == index && !button->icon().isNull()) return;
  button->setProperty(kImageIndex, index);
  const QIcon icon(Picture(QStringLiteral("button-") + QString::number(index)));
  // A button shows its action's icon.
  if (QAction* action = button->defaultAction()) {
    action->setIcon(icon);
  } else {
    button->setIcon(icon);
  }
}

void TMainForm::SetStatusPicture(int index) {
  StatusPicture->setProperty(kImageIndex, index);
  StatusPicture->setPixmap(Picture(QStringLiteral("status-") + QString::number(index)));
}

void TMainForm::SetTrayPicture(int index) {
  // Remembered because the index can't be read back from the icon.
  tray_picture_ = index;
  tray_->SetIcon(QIcon(Picture(QStringLiteral("tray-") + QString::number(index))));
}

void TMainForm::SetStatusText(const QString& text) { StatusText->setText(text); }

// Lays out the four panels from the left, with spare as the room kept free beside panel 0. In the
// 522-wide bar, widths 0 and 56 give panel 0 466 pixels and put the server at 466. In a
// conference, 110 and 276 give panel 0 246, the rates at 246 and 356, and the server again at 466.
// It thus stays in place when a call starts.
void TMainForm::SetStatusPanelWidths(int rate_width, int spare) {
  const int width = StatusBar->width();
  // The bound of 0 covers a bar narrower than spare, as a small view could make it; a negative
  // width would be no valid geometry.
  const int first = std::max(0, width - spare);
  StatusPicture->parentWidget()->setGeometry(0, 0, first, kStatusBarHeight);
  StatusText->setGeometry(20, 0, std::max(0, first - 20), kStatusBarHeight);
  StatusRateSent->setGeometry(first, 0, rate_width, kStatusBarHeight);
  StatusRateReceived->setGeometry(first + rate_width, 0, rate_width, kStatusBarHeight);
  StatusServer->setGeometry(first + 2 * rate_width, 0, kStatusServerWidth, kStatusBarHeight);
  // A rate width of 0 means no rates at all, so both labels are hidden as well as being made
  // empty.
  StatusRateSent->setVisible(rate_width > 0);
  StatusRateReceived->setVisible(rate_width > 0);
}

// Creates the widgets at fixed places in the frame's client area. Texts are left to Localize,
// button behaviour to BuildMenus and the status panels' places to SetStatusPanelWidths. Siblings
// made later lie on top of earlier ones, so the order of creation matters where they overlap.
void TMainForm::BuildControls() {
  QWidget* client = skin_->Client();

  MultiButton = MakeToolButton(client, "MultiButton", 1, 22, 38);
  SeSkinLabel1 = new QLabel(client);
  SeSkinLabel1->setObjectName(QStringLiteral("SeSkinLabel1"));
  SeSkinLabel1->setTextFormat(Qt::PlainText);
  SeSkinLabel1->setGeometry(44, 34, 48, 13);
  StatusPanel = new QFrame(client);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setFrameShape(QFrame::StyledPanel);
  StatusPanel->setGeometry(42, 20, 359, 42);
  StatusLabel = new QLabel(StatusPanel);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
  StatusLabel->setTextFormat(Qt::PlainText);
  StatusLabel->setAlignment(Qt::AlignCenter);
  StatusLabel->setGeometry(0, 0, 359, 42);
  QFont bold = StatusLabel->font();
  bold.setBold(true);
  StatusLabel->setFont(bold);
  // This panel covers the same strip as the call-to label and box (42 to 401 across, 20 to 62
  // down), so it starts hidden.
  StatusPanel->hide();
  CallingID = new QComboBox(client);
  CallingID->setObjectName(QStringLiteral("CallingID"));
  CallingID->setEditable(true);
  // Pressing Return must not add the text to the list by itself; the entries come from the
  // engine's history.
  CallingID->setInsertPolicy(QComboBox::NoInsert);
  CallingID->setMaxCount(kMaxCallToEntries);
  CallingID->setGeometry(92, 30, 301, 21);
  CallingID->lineEdit()->setMaxLength(kMaxTextChars);
  // The filter goes on both objects, because in an editable combo box the keys and mouse events of
  // the text part go to the inner line edit, not to the box.
  CallingID->installEventFilter(this);
  CallingID->lineEdit()->installEventFilter(this);
  connect(CallingID->lineEdit(), &QLineEdit::returnPressed, this, &TMainForm::CallToReturnPressed);
  connect(CallingID, &QComboBox::editTextChanged, this, &TMainForm::CallToTextChanged);
  ConnectButton = MakeToolButton(client, "ConnectButton", 406, 22, 36);
  DisconnectButton = MakeToolButton(client, "DisconnectButton", 446, 22, 36);

  ScreenPanel = new QFrame(client);
  ScreenPanel->setObjectName(QStringLiteral("ScreenPanel"));
  ScreenPanel->setFrameShape(QFrame::Panel);
  ScreenPanel->setFrameShadow(QFrame::Sunken);
  ScreenPanel->setGeometry(0, 64, 484, 364);
  MainVideoPanel = new TVideoPanel(client);
  MainVideoPanel->setObjectName(QStringLiteral("MainVideoPanel"));
  // Two pixels inside ScreenPanel on each side: 484 x 364 becomes 480 x 360, which leaves the
  // sunken edge visible.
  MainVideoPanel->setGeometry(2, 66, 480, 360);
  MainVideoPanel->installEventFilter(this);
  // A sibling of the main panel, made after it so that it lies on top. At 321 + 160 = 481 and 305
  // + 120 = 425 it ends one pixel inside the main picture's right and lower edges.
  SelfVideoPanel = new TVideoPanel(client);
  SelfVideoPanel->setObjectName(QStringLiteral("SelfVideoPanel"));
  SelfVideoPanel->setGeometry(321, 305, 160, 120);
  SelfVideoPanel->installEventFilter(this);
  SelfVideoPanel->hide();
  SelfInButton = new TRegionButton(client);
  SelfInButton->setObjectName(QStringLiteral("SelfInButton"));
  SelfInButton->setGeometry(2 + 480 - 18, 66 + 360 - 18, 16, 16);
  SelfInButton->hide();
  // A child of the self view, so it moves, shows and hides with it. SelfInButton belongs to the
  // client area instead, since it has to be usable while the self view is hidden.
  SelfOutButton = new TRegionButton(SelfVideoPanel);
  SelfOutButton->setObjectName(QStringLiteral("SelfOutButton"));
  SelfOutButton->setGeometry(160 - 18, 120 - 18, 16, 16);
  RecordIndicator = new TRegionButton(client);
  RecordIndicator->setObjectName(QStringLiteral("RecordIndicator"));
  RecordIndicator->setGeometry(4, 68, 32, 32);
  RecordIndicator->hide();

  ToolPanel = new QWidget(client);
  ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
  ToolPanel->setGeometry(kMainClientWidth - 40, 21, 40, kMainClientHeight - 21 - kStatusBarHeight);
  QualityImage = new QLabel(ToolPanel);
  QualityImage->setObjectName(QStringLiteral("QualityImage"));
  QualityImage->setGeometry(3, 12, 32, 20);
  BookButton = MakeToolButton(ToolPanel, "BookButton", 1, 45, 38);
  SearchButton = MakeToolButton(ToolPanel, "SearchButton", 1, 83, 38);
  HistoryButton = MakeToolButton(ToolPanel, "HistoryButton", 1, 121, 38);
  ChatButton = MakeToolButton(ToolPanel, "ChatButton", 1, 159, 38);

  SetupPanel = new QFrame(client);
  SetupPanel->setObjectName(QStringLiteral("SetupPanel"));
  SetupPanel->setFrameShape(QFrame::StyledPanel);
  SetupPanel->setGeometry(0, 430, 484, 43);
  EchoButton = MakeToolButton(SetupPanel, "EchoButton", 5, 3, 36);
  VolumeButton = MakeToolButton(SetupPanel, "VolumeButton", 45, 3, 36);
  VolumeBar = MakeSlider(SetupPanel, "VolumeBar", 84, 0, 100, 10);
  RecButton = MakeToolButton(SetupPanel, "RecButton", 191, 3, 36);
  RecLevelBar = new QProgressBar(SetupPanel);
  RecLevelBar->setObjectName(QStringLiteral("RecLevelBar"));
  RecLevelBar->setOrientation(Qt::Vertical);
  RecLevelBar->setTextVisible(false);
  RecLevelBar->setRange(0, 100);
  RecLevelBar->setValue(0);
  RecLevelBar->setGeometry(230, 2, 13, 36);
  RecBar = MakeSlider(SetupPanel, "RecBar", 241, 0, 1000, 100);
  VideoButton = MakeToolButton(SetupPanel, "VideoButton", 343, 3, 36);
  SaturationBar = MakeSlider(SetupPanel, "SaturationBar", 380, 0, 200, 20);
  connect(VolumeBar, &QSlider::valueChanged, this, &TMainForm::VolumeBarChange);
  connect(RecBar, &QSlider::valueChanged, this, &TMainForm::RecBarChange);
  connect(SaturationBar, &QSlider::valueChanged, this, &TMainForm::SaturationBarChange);

  StatusBar = new QWidget(client);
  StatusBar->setObjectName(QStringLiteral("StatusBar"));
  // Lets a style sheet paint the background of this plain widget.
  StatusBar->setAttribute(Qt::WA_StyledBackground, true);
  StatusBar->setGeometry(0, kMainClientHeight - kStatusBarHeight, kMainClientWidth,
                         kStatusBarHeight);
  // Holds the picture and text together as one panel. SetStatusPanelWidths finds it as
  // StatusPicture's parent, so the picture must stay its direct child.
  auto* panel0 = new QWidget(StatusBar);
  panel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPicture = new QLabel(panel0);
  StatusPicture->setObjectName(QStringLiteral("StatusPicture"));
  StatusPicture->setGeometry(2, (kStatusBarHeight - 16) / 2, 16, 16);
  StatusText = new QLabel(panel0);
  StatusText->setObjectName(QStringLiteral("StatusText"));
  // Plain text, so a name with angle brackets in it is shown as written and not read as markup.
  StatusText->setTextFormat(Qt::PlainText);
  StatusRateSent = new QLabel(StatusBar);
  StatusRateSent->setObjectName(QStringLiteral("StatusPanel1"));
  StatusRateSent->setTextFormat(Qt::PlainText);
  StatusRateReceived = new QLabel(StatusBar);
  StatusRateReceived->setObjectName(QStringLiteral("StatusPanel2"));
  StatusRateReceived->setTextFormat(Qt::PlainText);
  StatusServer = new QLabel(StatusBar);
  StatusServer->setObjectName(QStringLiteral("StatusPanel3"));
  StatusServer->setTextFormat(Qt::PlainText);
}

// Makes the actions first, then places them in the menus and on the buttons, and connects them
// last. One action can stand in several places: ActionPip is in the View menu and the video
// pop-up, so its check mark and enabling agree in both.
void TMainForm::BuildMenus() {
  const auto action = [this](const char* name, bool checkable = false) {
    auto* made = new QAction(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setCheckable(checkable);
    return made;
  };
  ActionLogin = action("ActionLogin");
  ActionConnect = action("ActionConnect");
  ActionDisconnect = action("ActionDisconnect");
  ActionConfType = action("ActionConfType");
  ActionConfPrivate = action("ActionConfPrivate", true);
  ActionConfMulti = action("ActionConfMulti", true);
  ActionConfCast = action("ActionConfCast", true);
  ActionPip = action("ActionPip", true);
  ActionSendVideo = action("ActionSendVideo", true);
  ActionSendAudio = action("ActionSendAudio", true);
  ActionPlayAudio = action("ActionPlayAudio", true);
  ActionEcho = action("ActionEcho");
  ActionHardware = action("ActionHardware");
  ActionNetwork = action("ActionNetwork");
  ActionPreferences = action("ActionPreferences");
  ActionBook = action("ActionBook");
  ActionHistory = action("ActionHistory");
  ActionDSearch = action("ActionDSearch");
  ActionChat = action("ActionChat");
  ActionStatusPanel = action("ActionStatusPanel");
  FullScreenItem = action("FullScreenItem");
  CompactItem = action("CompactItem");
  HelpTopicsItem = action("HelpTopicsItem");
  OnlineHelpItem = action("OnlineHelpItem");
  AboutItem = action("AboutItem");
  SystemInfoItem = action("SystemInfoItem");
  PopupNormalItem = action("PopupNormalItem");
  PopupCompactItem = action("PopupCompactItem");
  PopupFullScreenItem = action("PopupFullScreenItem");
  PopupPreferencesItem = action("PopupPreferencesItem");
  RestoreItem = action("RestoreItem");
  ExitItem = action("ExitItem");
  // An action group is exclusive by default, so checking one conference mode unchecks the others.
  auto* modes = new QActionGroup(this);
  for (QAction* mode : {ActionConfPrivate, ActionConfMulti, ActionConfCast}) modes->addAction(mode);
  // These are the starting states. They are set before the connections below, and setChecked emits
  // no triggered signal in any case, so no mode change or device command results.
  ActionConfPrivate->setChecked(true);
  ActionSendVideo->setChecked(true);
  ActionSendAudio->setChecked(true);
  ActionPlayAudio->setChecked(true);

  // The windows and dialogs of these actions come later: until then they are hidden.
  for (QAction* later : {ActionBook, ActionHistory, ActionDSearch, ActionChat, ActionHardware,
                         ActionNetwork, ActionPreferences, AboutItem, PopupPreferencesItem}) {
    later->setVisible(false);
  }

  QWidget* client = skin_->Client();
  MainMenuBar = new QMenuBar(client);
  MainMenuBar->setObjectName(QStringLiteral("MainMenuBar"));
  // Keeps the bar inside the window, also on desktops that would move it to a bar of their own.
  MainMenuBar->setNativeMenuBar(false);
  MainMenuBar->setGeometry(0, 0, kMainClientWidth, 21);
  MainMenuBar->addAction(ActionLogin);
  // Menus are made without titles; Localize fills them in, so a change of language needs no
  // rebuilding.
  ViewMenu = MainMenuBar->addMenu(QString());
  ViewMenu->setObjectName(QStringLiteral("ViewMenu"));
  ViewMenu->addAction(FullScreenItem);
  ViewMenu->addAction(CompactItem);
  ViewMenu->addSeparator();
  ViewMenu->addAction(ActionPip);
  ViewMenu->addSeparator();
  ViewMenu->addAction(ActionBook);
  ViewMenu->addAction(ActionDSearch);
  ViewMenu->addAction(ActionHistory);
  ViewMenu->addAction(ActionChat);
  ModeMenu = MainMenuBar->addMenu(QString());
  ModeMenu->setObjectName(QStringLiteral("ModeMenu"));
  ModeMenu->addAction(ActionConfPrivate);
  ModeMenu->addAction(ActionConfMulti);
  ModeMenu->addAction(ActionConfCast);
  SetupMenu = MainMenuBar->addMenu(QString());
  SetupMenu->setObjectName(QStringLiteral("SetupMenu"));
  SetupMenu->addAction(ActionHardware);
  SetupMenu->addAction(ActionNetwork);
  SetupMenu->addAction(ActionPreferences);
  SkinsMenu = SetupMenu->addMenu(QString());
  SkinsMenu->setObjectName(QStringLiteral("SkinsMenu"));
  LanguagesMenu = SetupMenu->addMenu(QString());
  LanguagesMenu->setObjectName(QStringLiteral("LanguagesMenu"));
  // The skins and languages come with their submenus; an empty Setup menu is left out.
  SkinsMenu->menuAction()->setVisible(false);
  LanguagesMenu->menuAction()->setVisible(false);
  // Its entries are all hidden at this point. Code that makes one of them visible has to show this
  // menu action again too, or the entry stays out of reach.
  SetupMenu->menuAction()->setVisible(false);
  HelpMenu = MainMenuBar->addMenu(QString());
  HelpMenu->setObjectName(QStringLiteral("HelpMenu"));
  HelpMenu->addAction(HelpTopicsItem);
  HelpMenu->addAction(OnlineHelpItem);
  HelpMenu->addAction(AboutItem);
  HelpMenu->addSeparator();
  HelpMenu->addAction(SystemInfoItem);

  VideoPopupMenu = new QMenu(this);
  VideoPopupMenu->setObjectName(QStringLiteral("VideoPopupMenu"));
  VideoPopupMenu->addAction(PopupNormalItem);
  VideoPopupMenu->addAction(PopupCompactItem);
  VideoPopupMenu->addAction(PopupFullScreenItem);
  VideoPopupMenu->addSeparator();
  VideoPopupMenu->addAction(ActionPip);
  VideoPopupMenu->addSeparator();
  VideoPopupMenu->addAction(ActionBook);
  VideoPopupMenu->addAction(ActionDSearch);
  VideoPopupMenu->addAction(ActionHistory);
  VideoPopupMenu->addAction(ActionChat);
  VideoPopupMenu->addSeparator();
  VideoPopupMenu->addAction(ActionHardware);
  VideoPopupMenu->addAction(ActionNetwork);
  VideoPopupMenu->addAction(PopupPreferencesItem);
  connect(VideoPopupMenu, &QMenu::aboutToShow, this, &TMainForm::PopupMenuOpening);
  for (QWidget* panel :
       {static_cast<QWidget*>(MainVideoPanel), static_cast<QWidget*>(SelfVideoPanel)}) {
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    // The requested point is in the panel's coordinates, so it is turned into a screen position
    // for the menu. The panel is captured by value, because the loop variable is gone when the
    // signal comes.
    connect(panel, &QWidget::customContextMenuRequested, this,
            [this, panel](const QPoint& at) { VideoPopupMenu->popup(panel->mapToGlobal(at)); });
  }

  TrayMenu = new QMenu(this);
  TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
  TrayMenu->addAction(RestoreItem);
  TrayMenu->addSeparator();
  TrayMenu->addAction(ActionLogin);
  TrayMenu->addAction(ExitItem);

  // From here a click on the button triggers its action, and the button takes over the action's
  // icon, tool tip, enabling and check mark. That is why Localize sets tool tips on the actions
  // and not on the buttons.
  MultiButton->setDefaultAction(ActionConfType);
  ConnectButton->setDefaultAction(ActionConnect);
  DisconnectButton->setDefaultAction(ActionDisconnect);
  BookButton->setDefaultAction(ActionBook);
  SearchButton->setDefaultAction(ActionDSearch);
  HistoryButton->setDefaultAction(ActionHistory);
  ChatButton->setDefaultAction(ActionChat);
  EchoButton->setDefaultAction(ActionEcho);
  VolumeButton->setDefaultAction(ActionPlayAudio);
  RecButton->setDefaultAction(ActionSendAudio);
  VideoButton->setDefaultAction(ActionSendVideo);
  // A tool button doesn't hide when its default action is made invisible, so it needs its own
  // call. Showing one of these functions later takes both steps.
  for (QToolButton* hidden : {BookButton, SearchButton, HistoryButton, ChatButton}) {
    hidden->hide();
  }
  // The sliders follow their buttons' actions.
  connect(ActionSendAudio, &QAction::changed, this,
          [this] { RecBar->setEnabled(ActionSendAudio->isEnabled()); });
  connect(ActionPlayAudio, &QAction::changed, this,
          [this] { VolumeBar->setEnabled(ActionPlayAudio->isEnabled()); });

  connect(ActionLogin, &QAction::triggered, this, &TMainForm::ActionLoginExecute);
  connect(ActionConnect, &QAction::triggered, this, &TMainForm::ActionConnectExecute);
  connect(ActionDisconnect, &QAction::triggered, this, &TMainForm::ActionDisconnectExecute);
  connect(ActionConfType, &QAction::triggered, this, &TMainForm::ActionConfTypeExecute);
  // The triggered signal comes from a user's choice or a call of trigger, not from setChecked.
  // Code can therefore set the check mark to match the current mode without starting another
  // change.
  connect(ActionConfPrivate, &QAction::triggered, this,
          [this] { SetConferenceMode(kModeStandard); });
  connect(ActionConfMulti, &QAction::triggered, this, [this] { SetConferenceMode(kModeGroup); });
  connect(ActionConfCast, &QAction::triggered, this, [this] { SetConferenceMode(kModeMulticast); });
  connect(ActionPip, &QAction::triggered, this, &TMainForm::ActionPipExecute);
  // Both small buttons go through trigger, which flips the check mark before ActionPipExecute
  // runs, exactly as the menu item does.
  connect(SelfInButton, &QAbstractButton::clicked, ActionPip, &QAction::trigger);
  connect(SelfOutButton, &QAbstractButton::clicked, ActionPip, &QAction::trigger);
  connect(ActionSendVideo, &QAction::triggered, this, &TMainForm::ActionSendVideoExecute);
  connect(ActionSendAudio, &QAction::triggered, this, &TMainForm::ActionSendAudioExecute);
  connect(ActionPlayAudio, &QAction::triggered, this, &TMainForm::ActionPlayAudioExecute);
  connect(ActionEcho, &QAction::triggered, this, &TMainForm::ActionEchoExecute);
  // One handler serves the four side windows; the captured action tells SideWindow which one is
  // meant.
  for (QAction* side : {ActionBook, ActionHistory, ActionDSearch, ActionChat}) {
    connect(side, &QAction::triggered, this, [this, side] { SideWindow(side); });
  }
  connect(FullScreenItem, &QAction::triggered, this, &TMainForm::FullScreenTrigger);
  connect(PopupFullScreenItem, &QAction::triggered, this, &TMainForm::FullScreenTrigger);
  connect(CompactItem, &QAction::triggered, this, [this] { SetViewMode(kViewCompact); });
  connect(PopupCompactItem, &QAction::triggered, this, [this] { SetViewMode(kViewCompact); });
  connect(PopupNormalItem, &QAction::triggered, this, [this] { SetViewMode(kViewNormal); });
  connect(HelpTopicsItem, &QAction::triggered, this, &TMainForm::HelpTopicsClick);
  connect(OnlineHelpItem, &QAction::triggered, this, &TMainForm::OnlineHelpClick);
  connect(SystemInfoItem, &QAction::triggered, this, &TMainForm::SystemInfoClick);
  connect(RestoreItem, &QAction::triggered, this, &TMainForm::RestoreItemClick);
  connect(ExitItem, &QAction::triggered, this, &TMainForm::CloseProgram);
}

// The timers are only set up here and not started. The busy and wait timers fire once per start,
// after 5 and 25 seconds. The others repeat until stopped: the two statistics timers each second,
// the call timer ten times a second.
void TMainForm::BuildTimers() {
  const auto timer = [this](const char* name, int interval, bool single) {
    auto* made = new QTimer(this);
    made->setObjectName(QString::fromLatin1(name));
    made->setInterval(interval);
    made->setSingleShot(single);
    return made;
  };
  StatTimer = timer("StatTimer", kStatTimerMs, false);
  QualityTimer = timer("QualityTimer", kQualityTimerMs, false);
  BusyTimer = timer("BusyTimer", kBusyTimerMs, true);
  WaitTimer = timer("WaitTimer", kWaitTimerMs, true);
  CallTimer = timer("CallTimer", kCallTimerMs, false);
  connect(StatTimer, &QTimer::timeout, this, &TMainForm::StatTimerTimer);
  connect(QualityTimer, &QTimer::timeout, this, &TMainForm::QualityTimerTimer);
  connect(BusyTimer, &QTimer::timeout, this, &TMainForm::StopBusyTone);
  connect(WaitTimer, &QTimer::timeout, this, &TMainForm::WaitTimerTimer);
  connect(CallTimer, &QTimer::timeout, this, &TMainForm::CallTimerTimer);
}

// Sets the texts from the current language. It runs once in the constructor before a language is
// loaded, and again on a later change, so it must only overwrite texts and never add to them.
void TMainForm::Localize() {
  const QString hint = LoadLocalizedStr(54877);
  // While the hint stands in the edit field it is replaced by the new language's; an address typed
  // by the user is left alone. The signals are blocked so that CallToTextChanged doesn't take the
  // hint for typing.
  if (hint_shown_) {
    const QSignalBlocker quiet(CallingID);
    CallingID->setEditText(hint);
  }
  CallingID->setToolTip(hint);
  ActionConnect->setText(LoadLocalizedStr(54878));
  ActionConnect->setToolTip(LoadLocalizedStr(54878));
  ActionDisconnect->setText(LoadLocalizedStr(54879));
  ActionDisconnect->setToolTip(LoadLocalizedStr(54879));
  ActionBook->setText(LoadLocalizedStr(55340));
  ActionBook->setToolTip(LoadLocalizedStr(55138));
  ActionHistory->setText(LoadLocalizedStr(54851));
  ActionHistory->setToolTip(LoadLocalizedStr(55175));
  ActionDSearch->setText(LoadLocalizedStr(54852));
  ActionDSearch->setToolTip(LoadLocalizedStr(55141));
  ActionChat->setText(LoadLocalizedStr(54855));
  ActionChat->setToolTip(LoadLocalizedStr(55189));
  ViewMenu->setTitle(LoadLocalizedStr(54848));
  CompactItem->setText(LoadLocalizedStr(54857));
  ActionPip->setText(LoadLocalizedStr(54849));
  FullScreenItem->setText(LoadLocalizedStr(54854));
  PopupNormalItem->setText(LoadLocalizedStr(54858));
  HelpMenu->setTitle(LoadLocalizedStr(55182));
  HelpTopicsItem->setText(LoadLocalizedStr(54859));
  OnlineHelpItem->setText(LoadLocalizedStr(54860));
  SystemInfoItem->setText(LoadLocalizedStr(54861));
  AboutItem->setText(LoadLocalizedStr(55181));
  ModeMenu->setTitle(LoadLocalizedStr(55183));
  ActionConfPrivate->setText(LoadLocalizedStr(55343));
  ActionConfMulti->setText(LoadLocalizedStr(55342));
  ActionConfCast->setText(LoadLocalizedStr(55341));
  SetupMenu->setTitle(LoadLocalizedStr(55155));
  ActionHardware->setText(LoadLocalizedStr(54862));
  ActionNetwork->setText(LoadLocalizedStr(55157));
  ActionPreferences->setText(LoadLocalizedStr(55158));
  SkinsMenu->setTitle(LoadLocalizedStr(55159));
  LanguagesMenu->setTitle(LoadLocalizedStr(54863));
  SeSkinLabel1->setText(LoadLocalizedStr(54835));
  ActionEcho->setToolTip(LoadLocalizedStr(54837));
  RecBar->setToolTip(LoadLocalizedStr(54838));
  ActionSendAudio->setToolTip(LoadLocalizedStr(54839));
  SaturationBar->setToolTip(LoadLocalizedStr(54840));
  ActionSendVideo->setToolTip(LoadLocalizedStr(55129));
  VolumeBar->setToolTip(LoadLocalizedStr(55125));
  ActionPlayAudio->setToolTip(LoadLocalizedStr(55130));
  ExitItem->setText(LoadLocalizedStr(55163));
  RestoreItem->setText(LoadLocalizedStr(55185));
  // The pop-up items repeat their menu twins.
  PopupCompactItem->setText(CompactItem->text());
  PopupFullScreenItem->setText(FullScreenItem->text());
  PopupPreferencesItem->setText(ActionPreferences->text());
  // Comes last, so whatever it sets from the current state stands over the texts above.
  UpdateControls();
}

}  // namespace brisvane
