// The report texts byte for byte: the network text without a proxy, with SOCKS and with an
// HTTP proxy; the hardware text of some devices; the last conference's sizes, rates and time.

#include "engine/session/report_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace morvelta {
namespace {

// Compares whole strings, so label padding, line order and line ends are all fixed by these tests.
// The network and hardware texts end each line with a newline, while the conference text has none
// after its duration. Values that are not set leave out their whole line, as with the proxy and
// device lines.
TEST(ReportTextsTest, NetworkText) {
  NetworkReport report;
  report.net_type = 2;
  report.broker = "TEST:1";
  report.host = "127.0.0.1";
  report.port = 4307;
  report.protocol = "TCP";
  EXPECT_EQ(BuildNetworkText(report),
            "Type:      DSL\nBroker:    TEST:1\nHost:      127.0.0.1\nPort:      4307\n"
            "Protocol:  TCP\n");
  NetworkReport socks = report;
  socks.net_type = 9;
  socks.socks_host = "127.0.0.2";
  socks.socks_port = 1080;
  socks.socks_version = 5;
  EXPECT_EQ(BuildNetworkText(socks),
            "Type:      I dont know\nBroker:    TEST:1\nHost:      127.0.0.1\nPort:      4307\n"
            "Protocol:  TCP\nProxyHost: 127.0.0.2\nProxyPort: 1080\nSocksVer : 5\n");
  // Copied from the plain report, not from socks, so no SOCKS line can appear.
  NetworkReport http = report;
  http.net_type = 5;
  http.http_proxy_host = "127.0.0.3";
  http.http_proxy_port = 3128;
  EXPECT_EQ(BuildNetworkText(http),
            "Type:      Other\nBroker:    TEST:1\nHost:      127.0.0.1\nPort:      4307\n"
            "Protocol:  TCP\nProxyHost: 127.0.0.3\nProxyPort: 3128\n");
  for (const auto& [type, name] : {std::pair{1, "Dial-up"}, std::pair{3, "Cable"},
                                   std::pair{4, "T1"}, std::pair{0, "I dont know"}}) {
    report.net_type = type;
    // The label with its padding is 11 characters, so only the type name is compared and the rest
    // of the text is ignored.
    EXPECT_EQ(BuildNetworkText(report).substr(0, 11 + std::string(name).size()),
              std::string("Type:      ") + name);
  }
}

TEST(ReportTextsTest, HardwareText) {
  EXPECT_EQ(BuildHardwareText("Cam", std::nullopt, "Speakers"),
            "Video Capture:   Cam\nAudio Render:    Speakers\n");
  EXPECT_EQ(BuildHardwareText("Cam", "Mic", "Speakers"),
            "Video Capture:   Cam\nAudio Capture:   Mic\nAudio Render:    Speakers\n");
  EXPECT_EQ(BuildHardwareText(std::nullopt, std::nullopt, std::nullopt), "");
}

// Sizes are whole kB, so 1023 bytes print as 0. The expected rates fit kB * 8 / (whole seconds +
// 1): 1024 * 8 / 62 gives 132 for 61000 ms. In the second case 90000 seconds give 5000000000 * 8 /
// 90001 = 444439, so the rate uses the full time although the printed hours wrap from 25 to 01.
TEST(ReportTextsTest, LastConferenceText) {
  EXPECT_EQ(BuildLastConferenceText("c17@TEST:1", 1048576, 524288, 61000),
            " Name        c17@TEST:1\n Bytes   s/r  1024/512   kB\n"
            " Bitrate s/r   132/66    kbit\n Duration    00:01:01");
  // Counters past 32 bits print in full; hours wrap at a day.
  EXPECT_EQ(BuildLastConferenceText("", 5000000000ull * 1024, 1023, 25ull * 3600 * 1000 + 999),
            " Name        \n Bytes   s/r 5000000000/0     kB\n"
            " Bitrate s/r 444439/0     kbit\n Duration    01:00:00");
}

}  // namespace
}  // namespace morvelta
