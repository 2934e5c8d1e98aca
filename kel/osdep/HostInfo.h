// What the controller knows about itself on the network: the names that designate it, the
// addresses and MAC texts of its network adapters (reused for a configurable time), and a
// bounded memory of names found not to designate it. IsComputerLocal answers whether a host
// name or an address is this controller.
#ifndef ZR_KEL_OSDEP_HOSTINFO_H
#define ZR_KEL_OSDEP_HOSTINFO_H

#include <cstdint>
#include <deque>

#include "kel/AbsTime.h"
#include "kel/Noncopyable.h"
#include "kel/StringBase.h"
#include "kel/Vector.h"
#include "kel/osdep/CriticalSection.h"
#include "kel/osdep/HostLookup.h"
#include "kel/osdep/IPAddress.h"

namespace zr {
namespace kel {
namespace osdep {

// True when `name` designates this controller: false unless it has 1 to 512 units; true for
// "localhost" in any ASCII letter case; a dotted IPv4 text answers as its address; any other
// name (also one with four dot-separated parts that are not all octets) is asked of the
// host information, which may resolve it.
bool IsComputerLocal(const WideString& name);
// True when `address` is this controller's: false for the empty address, true for a loopback
// address (IPv4 127.x.x.x or IPv6 ::1), otherwise whether a network adapter has it.
bool IsComputerLocal(const IPAddress& address);

class HostInfo : public Noncopyable {
public:
    // Names remembered as not local, oldest dropped first.
    static constexpr uint32_t k_QUEUE_SIZE = 50;
    // Names learned to be local by resolution, beyond those known at creation; oldest
    // dropped first.
    static constexpr uint32_t k_LEARNED_LOCAL_SIZE = 50;

    // The single instance, created by the first call (whose flag counts).
    static HostInfo& instance(bool useNetwork);

    virtual ~HostInfo();

    // Whether `name` designates this controller: a known local name (ASCII case ignored)
    // answers true, a remembered non-local name false; otherwise, with the network, the name
    // is resolved and is local when one of its addresses is (IsComputerLocal of the
    // address); a name that does not resolve is not local. The answer is remembered.
    // Resolution runs under the host-information lock.
    bool isLocalName(const WideString& name);
    // True for a loopback address; false for the empty address; otherwise whether an adapter
    // has this address (the adapter lists are rebuilt first when they are stale).
    bool isLocalAddress(const IPAddress& address);
    // The adapters' MAC texts (rebuilt first when stale), without the loopback adapter's
    // "00:00:00:00:00:00".
    Vector<WideString> getMacAddresses();

private:
    explicit HostInfo(bool useNetwork);

    void readNetworkSetting();
    void addFixedLocalName(const WideString& name);
    void rememberAnswer(const WideString& name, bool local);
    bool adaptersStale(const AbsTime& now) const;
    void refreshAdaptersIfStale();

    static HostInfo* hostInfo_;
    static CriticalSection cs_;

    friend struct HostInfoFinalizer;
    friend void DestroyHostInfoForTesting();
    friend Vector<WideString> HostInfoLocalNamesForTesting();
    friend uint32_t HostInfoNonLocalNameCountForTesting();
    friend AbsTime HostInfoRefreshIntervalForTesting();
    friend void ShiftAdapterRefreshForTesting(const AbsTime& delta);

    Vector<IPAddress> adapterAddresses_;  // parallel to adapterMacs_
    Vector<WideString> adapterMacs_;
    // The names known at creation (the first fixedLocalNames_), then the names learned.
    Vector<WideString> localNames_;
    size_type fixedLocalNames_;
    std::deque<WideString> nonLocalNames_;
    HostLookup lookup_;  // the resolution of the primary address's canonical names
    bool useNetwork_;
    SocketInit socketInit_;
    AbsTime lastRefresh_;
    AbsTime refreshInterval_;
};

// No host name is configured on this system: false.
bool GetConfiguredHostName(WideString& name);
// The name unchanged.
WideString ForceFQDN(const WideString& name);
// The address text of the primary network interface (empty when it has none).
WideString GetPrimaryAddressText();

// The first adapter MAC address as six bytes; when there is none or its text does not read
// as six hexadecimal pairs separated by ":", RandomMacAddress.
void GetMacAddressForGuid(uint8_t (&mac)[6]);
// Six bytes from rand, the first with bit 7 set.
void RandomMacAddress(uint8_t (&mac)[6]);

}  // namespace osdep
}  // namespace kel
}  // namespace zr

#endif  // ZR_KEL_OSDEP_HOSTINFO_H
