#pragma once

// Every key and value the system keeps below Software\<root>, with the defaults and
// ranges that belong to them. This is the contract between the parts that write a value
// and the parts that read it: add a value here before using it anywhere.
//
// Types: n = number (kind 0), t = text (kind 1), b = raw bytes (kind 3), p = text kept
// through the protected-text calls. Values marked "installer" are written by no part of
// the system; they reach the user's store only through the first-start copy.

#include <cstdint>

namespace morvelta::config {

// ---- Key sub paths (below Software\<root>) ----------------------------------------------
inline constexpr char kKeyClient[] = "Client";
inline constexpr char kKeyCurrentConfiguration[] = "Current configuration";
// Holds one sub key per 4-character server code; each of those one per server id.
inline constexpr char kKeyServers[] = "Current configuration\\Servers";
// Holds one sub key per server id, each with ConnectTCP<n>, AcceptTCP<n>, AcceptUDP<n>.
inline constexpr char kKeyEndpoints[] = "Endpoints";
inline constexpr char kEndpointConnectTcpPrefix[] = "ConnectTCP";
inline constexpr char kEndpointAcceptTcpPrefix[] = "AcceptTCP";
inline constexpr char kEndpointAcceptUdpPrefix[] = "AcceptUDP";

// ---- (root) ---------------------------------------------------------------------------
inline constexpr char kInitialized[] = "Initialized";  // n, the program's first-run marker
inline constexpr int32_t kInitializedMarker = 3;

// ---- Client ---------------------------------------------------------------------------
inline constexpr char kRenderAudioName[] = "RenderAudioName";  // t, "" = default device
inline constexpr char kSelfX[] = "SelfX";                      // n
inline constexpr char kSelfY[] = "SelfY";                      // n
inline constexpr int32_t kDefaultSelfPosition = -1;
inline constexpr char kMyColor[] = "MyColor";  // n
inline constexpr int32_t kDefaultMyColor = 0x8000;
inline constexpr char kFontSize[] = "FontSize";  // n
inline constexpr int32_t kDefaultFontSize = 4;
inline constexpr char kPreciseScaling[] = "PreciseScaling";          // n, default 0
inline constexpr char kDisableDirect[] = "DisableDirect";            // n, default 0
inline constexpr char kDisableScreenSaver[] = "DisableScreenSaver";  // n, default 0
inline constexpr int32_t kDefaultPreciseScaling = 0;
inline constexpr int32_t kDefaultDisableDirect = 0;
inline constexpr int32_t kDefaultDisableScreenSaver = 0;
inline constexpr char kSaturation[] = "Saturation";  // n
inline constexpr int32_t kDefaultSaturation = 120;
inline constexpr char kRenderAudioVolume[] = "RenderAudioVolume";  // n
inline constexpr int32_t kDefaultRenderAudioVolume = 0x8000;
inline constexpr int32_t kRenderAudioVolumeMin = 0;
inline constexpr int32_t kRenderAudioVolumeMax = 65535;
inline constexpr char kLMode[] = "LMode";  // n
inline constexpr int32_t kDefaultLMode = 1;
inline constexpr char kSkinName[] = "SkinName";  // t, default ""
// t, default "": Connect_0 .. Connect_9.
inline constexpr char kConnectPrefix[] = "Connect_";
inline constexpr int kConnectCount = 10;
inline constexpr const char* kConnectNames[kConnectCount] = {
    "Connect_0", "Connect_1", "Connect_2", "Connect_3", "Connect_4",
    "Connect_5", "Connect_6", "Connect_7", "Connect_8", "Connect_9"};
inline constexpr char kBandwidth[] = "Bandwidth";  // n, kbit/s
inline constexpr int32_t kDefaultBandwidthKbps = 512;
inline constexpr int32_t kBandwidthMinKbps = 32;
inline constexpr int32_t kBandwidthMaxKbps = 2048;
inline constexpr char kFpsRate[] = "FPSRate";  // n
inline constexpr int32_t kDefaultFpsRate = 32;
inline constexpr int32_t kFpsRateMin = 1;
inline constexpr int32_t kFpsRateMax = 64;
inline constexpr char kInputBandwidth[] = "InputBandwidth";  // n, kbit/s
inline constexpr int32_t kDefaultInputBandwidthKbps = 512;
inline constexpr int32_t kInputBandwidthMinKbps = 32;
inline constexpr int32_t kInputBandwidthMaxKbps = 2048;
// t or n, as the program stores them through the root node's load and save; no default.
inline constexpr char kLocale[] = "Locale";
inline constexpr char kShowSelf[] = "ShowSelf";
inline constexpr char kCloseToTray[] = "CloseToTray";
inline constexpr char kAutoResponce[] = "AutoResponce";  // sic: the stored name
inline constexpr char kLastlogin[] = "Lastlogin";
inline constexpr char kAskConfirmation[] = "AskConfirmation";
// t, installer; no default.
inline constexpr char kCaptureVideoName[] = "CaptureVideoName";
inline constexpr char kCaptureAudioName[] = "CaptureAudioName";

// ---- Client\<video source> --------------------------------------------------------------
inline constexpr char kVideoChannel[] = "Channel";        // n
inline constexpr char kVideoMode[] = "VideoMode";         // n
inline constexpr char kVideoFrameRate[] = "FrameRate";    // n
inline constexpr char kVideoDeviceName[] = "DeviceName";  // t

// ---- Client\<audio source> --------------------------------------------------------------
inline constexpr char kAudioDeviceName[] = "DeviceName";  // t
inline constexpr char kAudioVolume[] = "Volume";          // n

// ---- Current configuration --------------------------------------------------------------
inline constexpr char kServer[] = "Server";  // t, a server code
inline constexpr int kServerCodeChars = 4;
inline constexpr char kDefaultServer[] = "DefaultServer";  // t, installer
inline constexpr char kProxyType[] = "ProxyType";          // n, no default
inline constexpr int32_t kProxyTypeHttp = 0;
inline constexpr int32_t kProxyTypeSocks4 = 1;
inline constexpr int32_t kProxyTypeSocks5 = 2;
inline constexpr char kProxyHost[] = "ProxyHost";          // t
inline constexpr char kProxyUserName[] = "ProxyUserName";  // t
inline constexpr char kProxyPort[] = "ProxyPort";          // n, no default
inline constexpr char kProxyPassword[] = "ProxyPassword";  // p
inline constexpr int kProxyTextMaxChars = 255;             // host, user name and password
inline constexpr char kNetworkType[] = "NetworkType";      // n, written when missing
inline constexpr int32_t kDefaultNetworkType = 0;
inline constexpr char kNetworkMode[] = "NetworkMode";  // n
inline constexpr int32_t kDefaultNetworkMode = 0;
inline constexpr int32_t kNetworkModeMin = 0;
inline constexpr int32_t kNetworkModeMax = 3;
inline constexpr char kAudioCodec[] = "AudioCodec";  // n, installer
inline constexpr int32_t kDefaultAudioCodec = 1;
inline constexpr char kAudioBufferDurr[] = "AudioBufferDurr";  // n, installer, no default
inline constexpr int32_t kAudioBufferMinMs = 30;
inline constexpr int32_t kAudioBufferMaxMs = 360;
inline constexpr char kInvertUv[] = "InvertUV";  // n, installer
inline constexpr int32_t kDefaultInvertUv = 0;

// ---- Current configuration\Servers\<code> -----------------------------------------------
inline constexpr char kHomeBroker[] = "HomeBroker";  // t, a server id
inline constexpr char kDesk[] = "Desk";              // t
// The default Desk text is "<code>" followed by this.
inline constexpr char kDefaultDeskSuffix[] = " Server ";
inline constexpr char kManualPort[] = "ManualPort";  // n
inline constexpr int32_t kDefaultManualPort = 5050;
inline constexpr char kNetworkTest[] = "NetworkTest";  // b, the last network test
inline constexpr int kNetworkTestRecordBytes = 312;
inline constexpr char kEndpoint[] = "Endpoint";  // t, assigned by the service
inline constexpr char kEndpointKey[] = "Key";    // p, assigned by the service

// ---- Current configuration\Servers\<code>\<server id> -----------------------------------
inline constexpr char kLastUpdate[] = "LastUpdate";  // n, seconds since 1970

// ---- Endpoints\<server id>\ConnectTCP<n>, AcceptTCP<n>, AcceptUDP<n> ---------------------
inline constexpr char kEndpointHost[] = "Host";
inline constexpr char kEndpointPort[] = "Port";
inline constexpr char kEndpointProtocol[] = "Protocol";
// ConnectTCP<n> only.
inline constexpr char kSocks[] = "Socks";
inline constexpr char kSocksPort[] = "Socks Port";
inline constexpr char kSocksUser[] = "Socks User";
inline constexpr char kSocksPassword[] = "Socks Password";  // p
inline constexpr char kSocksVersion[] = "Socks Version";
inline constexpr char kHttpProxy[] = "HTTP Proxy";
inline constexpr char kHttpProxyPort[] = "HTTP Proxy Port";
inline constexpr char kHttpProxyUser[] = "HTTP Proxy User";
inline constexpr char kHttpProxyPassword[] = "HTTP Proxy Password";  // p

}  // namespace morvelta::config
