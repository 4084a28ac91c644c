#pragma once

// The manual proxy settings in Current configuration: ProxyType (0 HTTP, 1 SOCKS 4,
// 2 SOCKS 5), ProxyHost, ProxyPort, ProxyUserName and ProxyPassword (protected). They back
// KXSetProxySet and KXGetProxySet and are the template of network mode 1.
//
// Threads: any; the store serialises the changes.

#include "engine/core/endpoint/endpoint_record.h"
#include "morvelta/morvelta.h"

namespace morvelta {

// 0 stored; 1 for a type outside 0..2 or a null record or type (nothing stored). A null
// text or port pointer leaves that value as it was. Texts are read up to their NUL or 255
// characters.
int SetProxySet(const KXProxySet* set);

// Nothing unless all five pointers are set. *type = -1 when no type is stored; otherwise
// the type, and every stored value into its buffer (texts at most 255 characters and a
// NUL); missing values leave their buffers as they were.
void GetProxySet(const KXProxySet* set);

// The connect-entry fields network mode 1 puts into every entry: "HttpTnl" with the HTTP
// proxy fields for type 0, "Socks" with the SOCKS fields and version 4 or 5 for types 1
// and 2; empty texts stay absent. No protocol and no proxy without a valid type.
EndpointRecord ProxyTemplate();

}  // namespace morvelta
