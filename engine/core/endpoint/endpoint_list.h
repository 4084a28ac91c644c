#pragma once

// EndpointList: the numbered ways to reach one endpoint name (a server id, a peer's
// endpoint name), kept below Software\<root>\Endpoints\<name> as ConnectTCP<n>,
// AcceptTCP<n> and AcceptUDP<n> for n = 1, 2, ... The first missing number ends a list.
//
// Every change that renumbers entries, and every replacement of one entry, runs in one
// store transaction: a failure leaves the list as it was, never with a gap.
//
// Endpoint names come from brokers and peers and become one key component, so Open
// refuses an empty name, one of 256 characters or more, and one holding '\' or a control
// character.
//
// Thread safety: the object is not shared between threads; several lists on one name
// may be used from different threads (the store serialises their transactions).

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/base/base_object.h"
#include "engine/core/endpoint/accept_endpoint.h"
#include "engine/core/endpoint/endpoint.h"

namespace morvelta {

class EndpointList : public BaseObject {
 public:
  // Without a name: every operation fails until Open succeeds.
  EndpointList();
  // `hive`: ConfigKey::kCurrentUser or ConfigKey::kLocalMachine.
  EndpointList(const char* name, int hive);

  // False (and the list without a name) for a null or refused name.
  bool Open(const char* name, int hive);
  static bool IsValidName(std::string_view name);

  bool IsValid() const override { return !name_.empty(); }
  const std::string& name() const { return name_; }
  int hive() const { return hive_; }

  int ConnectCount() const;
  int AcceptCount() const;
  int AcceptUdpCount() const;

  // Entry n (from 1); null when it does not exist.
  std::unique_ptr<Endpoint> GetConnect(int n) const;
  std::unique_ptr<AcceptEndpoint> GetAccept(int n) const;

  // n in 1..count replaces entry n; n = -1 appends. False for any other n, an endpoint
  // without a record, or a store failure (the entry is then as before).
  bool SetConnect(int n, const Endpoint& endpoint);
  // The new count; 0 on failure.
  int AddConnect(const Endpoint& endpoint);
  // Appends and moves the new entry to the front, in one transaction.
  bool AddConnectFirst(const Endpoint& endpoint);
  // The new AcceptTCP count; 0 on failure.
  int AddAccept(const AcceptEndpoint& accept);

  // Deletes entry n and moves the ones after it down. False for n outside 1..count.
  bool RemoveConnect(int n);
  // Makes entry n the first; entries 1..n-1 move up by one. False for n outside 2..count.
  bool MoveConnectToFront(int n);
  bool RemoveAllConnect();
  // Every AcceptTCP entry, then every AcceptUDP entry.
  bool RemoveAllAccept();

  // Deletes Endpoints\<name> with everything below it.
  bool DeleteAll();
  static bool DeleteServerEndpoints(const char* name, int hive);

  // Appends the valid records of a list blob: connect entries when `kind` is non-zero,
  // accept entries when 0; invalid records are skipped. False when the blob is damaged
  // or ends inside a record (records before that stay stored), or when nothing was added.
  bool ImportBlob(int kind, std::span<const uint8_t> blob);
  // ImportBlob into the list of `name`.
  static bool ImportEndpointList(int kind, std::span<const uint8_t> blob, const char* name,
                                 int hive);

 private:
  // "Endpoints\<name>\<prefix><n>".
  std::string EntryPath(const char* prefix, int n) const;
  std::string ListPath() const;
  int CountOf(const char* prefix) const;
  // Writes entry n afresh; the caller holds the transaction.
  bool WriteConnect(int n, const EndpointRecord& record);
  bool WriteAccept(int n, const AcceptRecord& record);
  // Deletes every <prefix><n>; the caller holds the transaction.
  bool RemoveAllOf(const char* prefix);

  std::string name_;
  int hive_ = 1;
};

}  // namespace morvelta
