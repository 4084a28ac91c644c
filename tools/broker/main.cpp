// kxbroker: the test broker the tests start on loopback. See BrokerUsage() for the options
// and tools/broker/control_commands.h for the control connection.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "tools/broker/broker.h"
#include "tools/broker/broker_constants.h"
#include "tools/broker/broker_options.h"

namespace {

// Written whole under another name first, so a reader never sees half of it.
// Without a control port (control-port off) its line is left out.
bool WriteReadyFile(const std::string& path, uint16_t port, bool control, uint16_t control_port) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    out << "port " << port << "\n";
    if (control) out << "control-port " << control_port << "\n";
    if (!out.flush()) return false;
  }
  return std::rename(partial.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  kxbroker::BrokerOptions options;
  std::string error;
  if (!kxbroker::ParseBrokerArgs(argc, argv, options, error)) {
    std::fprintf(stderr, "kxbroker: %s\n%s", error.c_str(), kxbroker::BrokerUsage());
    return kxbroker::kExitUsage;
  }

  // Every thread inherits this mask; only the main thread takes the stop signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  kxbroker::Broker broker(options);
  if (!broker.Start(error)) {
    std::fprintf(stderr, "kxbroker: %s\n", error.c_str());
    return kxbroker::kExitStartFailed;
  }
  if (options.control_port_enabled) {
    std::printf("kxbroker port %u control-port %u\n", static_cast<unsigned>(broker.port()),
                static_cast<unsigned>(broker.control_port()));
  } else {
    std::printf("kxbroker port %u\n", static_cast<unsigned>(broker.port()));
  }
  std::fflush(stdout);
  if (!options.ready_file.empty() &&
      !WriteReadyFile(options.ready_file, broker.port(), options.control_port_enabled,
                      broker.control_port())) {
    std::fprintf(stderr, "kxbroker: cannot write %s\n", options.ready_file.c_str());
    broker.Stop();
    return kxbroker::kExitStartFailed;
  }

  // The shutdown command wakes the signal wait the same way a stop signal does.
  std::atomic<bool> signalled{false};
  std::thread waiter([&] {
    broker.WaitForShutdownRequest();
    if (!signalled) ::kill(::getpid(), SIGTERM);
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  signalled = true;
  broker.RequestShutdown();
  waiter.join();
  broker.Stop();
  return kxbroker::kExitOk;
}
