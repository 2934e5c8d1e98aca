#include "kel/osdep/HostInfo.h"

#include <cstdlib>
#include <cstring>

#include "kel/Exception.h"
#include "kel/Guid.h"
#include "kel/osdep/HostInfoTesting.h"
#include "kel/osdep/INIFileManager.h"
#include "kel/osdep/OSException.h"
#include "kel/osdep/RTSymbolLoader.h"
#include "platform/Network.h"

namespace zr {
namespace kel {
namespace osdep {

namespace {

const char16_t k_Localhost[] = u"localhost";
const char16_t k_LoopbackMac[] = u"00:00:00:00:00:00";
constexpr uint32_t k_DefaultRefreshSeconds = 10;
constexpr size_type k_MaxNameLength = 512;
constexpr int32_t k_MacTextSize = 128;
constexpr int32_t k_AddressTextSize = 16;

// Holds the host-information lock for its scope, whatever leaves it.
using Guard = CriticalSectionGuard;

IPAddress MakeIPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    return IPAddress(bytes, 4, IPAddress::k_IPv4);
}

// IPv4 127.x.x.x, or the IPv6 loopback ::1.
bool IsLoopbackAddress(const IPAddress& address) {
    if (address.isLoopback()) return true;
    if (address.family() != IPAddress::k_IPv6) return false;
    const uint8_t* b = address.bytes();
    // ::1 is fifteen zero bytes followed by a 1.
    for (int i = 0; i < 15; ++i) {
        if (b[i] != 0) return false;
    }
    return b[15] == 1;
}

template <class Container>
bool ContainsNoCase(const Container& names, const WideString& name) {
    for (const WideString& n : names) {
        if (n.compareNoCase(name) == 0) return true;
    }
    return false;
}

// The text of a buffer the kernel filled: up to its first NUL, never beyond its size.
NarrowString BufferText(const char* buffer, int32_t size) {
    return NarrowString(buffer, static_cast<size_type>(::strnlen(buffer, static_cast<size_t>(size))));
}

}  // namespace

HostInfo* HostInfo::hostInfo_ = nullptr;
CriticalSection HostInfo::cs_;

// Deletes the instance at module unload, before the lock goes (it is defined after it).
struct HostInfoFinalizer {
    ~HostInfoFinalizer() {
        delete HostInfo::hostInfo_;
        HostInfo::hostInfo_ = nullptr;
    }
};
static HostInfoFinalizer s_finalizer;

// useNetwork counts only in the call that creates the object; later calls get the existing one
// whatever they pass. Creation runs under the lock, so other callers wait for its lookups.
HostInfo& HostInfo::instance(bool useNetwork) {
    Guard guard(cs_);
    if (hostInfo_ == nullptr) hostInfo_ = new HostInfo(useNetwork);
    return *hostInfo_;
}

HostInfo::HostInfo(bool useNetwork)
    : fixedLocalNames_(0),
      useNetwork_(useNetwork),
      lastRefresh_(AbsTime::min),
      refreshInterval_(k_DefaultRefreshSeconds) {
    readNetworkSetting();
    if (useNetwork_) {
        // Socket setup comes before the first lookup, which needs it.
        socketInit_ = SocketInit();
        const WideString primary = GetPrimaryAddressText();
        if (!primary.empty()) {
            try {
                const NarrowString narrow(primary);
                lookup_.resolve(narrow.c_str(), HostLookup::k_CanonicalNames);
                const Vector<NarrowString> names = lookup_.canonicalNames();
                for (const NarrowString& n : names) addFixedLocalName(WideString(n));
            } catch (const NotResolvedException&) {
                // The primary address has no name: nothing to add.
            }
        }
    }
    addFixedLocalName(WideString(k_Localhost));
    char hostName[256] = {};
    if (platform::gethostname(hostName, sizeof hostName) == 0) {
        addFixedLocalName(WideString(BufferText(hostName, sizeof hostName)));
    }
    // Marks the end of the names found at creation. rememberAnswer evicts only from this index on,
    // so "localhost" and the machine's own names stay.
    fixedLocalNames_ = localNames_.size();
}

HostInfo::~HostInfo() = default;

void HostInfo::readNetworkSetting() {
    const INIFileManager ini(NarrowString("/zr-rt.ini"), NarrowString("Shared"));
    uint32_t seconds = k_DefaultRefreshSeconds;
    // Without the setting the interval stays at the constructor's 10 seconds. A value of 0 makes
    // every adapter query refresh the snapshot.
    if (ini.getUnsigned(NarrowString("Shared"), NarrowString("LocalAdapterCacheTimeoutSeconds"), seconds)) {
        refreshInterval_ = AbsTime(seconds);
    }
}

// A name known at creation: kept once, however often the sources repeat it.
void HostInfo::addFixedLocalName(const WideString& name) {
    if (name.empty() || ContainsNoCase(localNames_, name)) return;
    localNames_.push_back(name);
}

// Must be called with cs_ held. Both lists are bounded and drop their oldest learned entry to make
// room.
void HostInfo::rememberAnswer(const WideString& name, bool local) {
    if (local) {
        if (ContainsNoCase(localNames_, name)) return;
        if (localNames_.size() - fixedLocalNames_ >= k_LEARNED_LOCAL_SIZE) {
            // The oldest learned name sits just after the fixed ones: with 3 fixed names, index 3
            // goes and 0 to 2 stay.
            localNames_.erase(localNames_.begin() + fixedLocalNames_);
        }
        localNames_.push_back(name);
    } else {
        if (ContainsNoCase(nonLocalNames_, name)) return;
        if (nonLocalNames_.size() >= k_QUEUE_SIZE) nonLocalNames_.pop_front();
        nonLocalNames_.push_back(name);
    }
}

bool HostInfo::isLocalName(const WideString& name) {
    Guard guard(cs_);
    // Remembered answers carry no time: a name keeps its first answer until it is evicted or the
    // object is deleted.
    if (ContainsNoCase(localNames_, name)) return true;
    if (ContainsNoCase(nonLocalNames_, name)) return false;
    bool local = false;
    if (useNetwork_) {
        try {
            const HostLookup lookup(name, 0);
            const Vector<IPAddress> addresses = lookup.addresses();
            for (const IPAddress& a : addresses) {
                if (isLocalAddress(a)) {
                    local = true;
                    break;
                }
            }
        } catch (const NotResolvedException&) {
            local = false;
        }
    }
    // A name that did not resolve is remembered as not local as well, which spares repeating the
    // lookup.
    rememberAnswer(name, local);
    return local;
}

bool HostInfo::isLocalAddress(const IPAddress& address) {
    // Loopback is answered before the lock is taken and without an adapter refresh.
    if (IsLoopbackAddress(address)) return true;
    if (address.empty()) return false;  // never the stand-in of an adapter without address
    Guard guard(cs_);
    refreshAdaptersIfStale();
    for (const IPAddress& a : adapterAddresses_) {
        if (a == address) return true;
    }
    return false;
}

Vector<WideString> HostInfo::getMacAddresses() {
    Guard guard(cs_);
    refreshAdaptersIfStale();
    Vector<WideString> out;
    for (const WideString& mac : adapterMacs_) {
        // The refresh adds a loopback entry to the snapshot; it is left out here so that callers
        // get adapter MACs only.
        if (mac.compareNoCase(k_LoopbackMac) != 0) out.push_back(mac);
    }
    return out;
}

bool HostInfo::adaptersStale(const AbsTime& now) const {
    // AbsTime::min marks a snapshot that was never taken, so it is tested before the subtraction,
    // where it would give no meaningful age.
    if (lastRefresh_ == AbsTime::min || refreshInterval_.IsZero()) return true;
    AbsTime age = now - lastRefresh_;
    // The system clock can be set back. If it jumps back 60 seconds with an interval of 10, the
    // age of -60 becomes 60 and the snapshot is renewed instead of being kept until the clock
    // catches up.
    if (age.IsNegative()) age.Negate();
    return refreshInterval_ < age;
}

// With cs_ held.
void HostInfo::refreshAdaptersIfStale() {
    // Without the network the lists stay empty; loopback addresses are still recognised because
    // they are tested earlier.
    if (!useNetwork_) return;
    const AbsTime now = CurrentSystemTime();
    if (!adaptersStale(now)) return;

    const RTSymbolLoader& loader = RTSymbolLoader::instance();
    const EnetGetNetworkDeviceCountFunc deviceCount = loader.enetGetNetworkDeviceCount();
    const EnetGetMACAddressByIndexFunc macOf = loader.enetGetMACAddressByIndex();
    const EnetGetIPAddressByIndexFunc addressOf = loader.enetGetIPAddressByIndex();

    // The new lists are built aside and swapped in at the end, so an exception on the way leaves
    // the old snapshot and its time intact.
    Vector<IPAddress> addresses;
    Vector<WideString> macs;
    const int32_t n = deviceCount != nullptr ? deviceCount(nullptr) : 0;
    for (int32_t i = 0; i < n && macOf != nullptr; ++i) {
        char macText[k_MacTextSize + 1] = {};  // one more, so the text always ends
        int32_t macLength = k_MacTextSize;
        // An adapter whose MAC cannot be read is skipped whole, so its IP address is not recorded
        // either.
        if (macOf(i, macText, &macLength) < 0) continue;
        IPAddress address;
        if (addressOf != nullptr) {
            char addressText[k_AddressTextSize + 1] = {};
            int32_t addressLength = k_AddressTextSize;
            uint32_t word = 0;
            if (addressOf(i, nullptr, addressText, &addressLength, 0, &word, 0) >= 0) {
                IPAddress parsed;
                parsed.parse(BufferText(addressText, k_AddressTextSize));
                // An adapter without a usable address keeps the empty IPAddress, so both lists
                // stay equally long and the same index means the same adapter.
                if (!parsed.isAny()) address = parsed;
            }
        }
        macs.push_back(WideString(BufferText(macText, k_MacTextSize)));
        addresses.push_back(address);
    }
    macs.push_back(WideString(k_LoopbackMac));
    addresses.push_back(MakeIPv4(127, 0, 0, 1));

    adapterMacs_.swap(macs);
    adapterAddresses_.swap(addresses);
    lastRefresh_ = now;
}

bool IsComputerLocal(const WideString& name) {
    if (name.length() < 1 || name.length() > k_MaxNameLength) return false;
    if (name.compareNoCase(k_Localhost) == 0) return true;
    IPAddress address;
    bool dotted = false;
    try {
        dotted = address.parse(name);
    } catch (const exception::UnableToConvert&) {
        // Four parts that are not all octets ("plc.line1.example.lan"): a name, not an address.
        dotted = false;
    }
    // Dotted text goes to the address overload and is compared with the adapters without any name
    // lookup.
    if (dotted) return IsComputerLocal(address);
    return HostInfo::instance(true).isLocalName(name);
}

bool IsComputerLocal(const IPAddress& address) {
    if (address.empty()) return false;
    // Answering loopback here avoids creating the HostInfo object and the lookups of its
    // constructor.
    if (IsLoopbackAddress(address)) return true;
    return HostInfo::instance(true).isLocalAddress(address);
}

// Reports that no name is configured and leaves the argument untouched.
bool GetConfiguredHostName(WideString&) {
    return false;
}

// Returns the name unchanged; no domain is added.
WideString ForceFQDN(const WideString& name) {
    return name;
}

// Goes from the primary interface's index to its name and from there to its address. If either
// step fails the text is empty, which the HostInfo constructor takes as having no primary address.
WideString GetPrimaryAddressText() {
    char interfaceName[platform::k_InterfaceNameSize] = {};
    if (platform::ifIndexToIfName(platform::PrimaryInterfaceIndex(), interfaceName) != platform::k_NetOK) {
        return WideString();
    }
    char address[platform::k_InterfaceAddressSize] = {};
    if (platform::ifAddrGet(interfaceName, address) != platform::k_NetOK) return WideString();
    return WideString(BufferText(address, sizeof address));
}

void RandomMacAddress(uint8_t (&mac)[6]) {
    for (uint8_t& b : mac) b = static_cast<uint8_t>(std::rand());
    // Setting the top bit keeps the first byte in 0x80..0xFF, so 0x12 becomes 0x92 and the result
    // cannot be all zeros.
    mac[0] |= 0x80;
}

void GetMacAddressForGuid(uint8_t (&mac)[6]) {
    const Vector<WideString> macs = HostInfo::instance(true).getMacAddresses();
    if (!macs.empty()) {
        // Parsing goes into a local array, so mac is written only once all six bytes have been
        // read.
        uint8_t bytes[6] = {};
        uint8_t* out = bytes;
        const char16_t* cursor = macs[0].c_str();
        bool ok = true;
        for (int i = 0; i < 6; ++i) {
            // A colon is expected before each pair except the first; text after the sixth pair is
            // not examined.
            if (i != 0) ExpectCharacter(cursor, u':', ok);
            ParseHexBytePair(cursor, out, ok);
        }
        if (ok) {
            std::memcpy(mac, bytes, sizeof bytes);
            return;
        }
    }
    // Reached without an adapter MAC or with one that does not parse; each such call draws new
    // bytes.
    RandomMacAddress(mac);
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr

// Test hooks (kel/osdep/HostInfoTesting.h).
namespace zr {
namespace kel {
namespace osdep {

// The next instance() call builds a new object, so references obtained earlier must no longer be
// in use.
void DestroyHostInfoForTesting() {
    Guard guard(HostInfo::cs_);
    delete HostInfo::hostInfo_;
    HostInfo::hostInfo_ = nullptr;
}

Vector<WideString> HostInfoLocalNamesForTesting() {
    Guard guard(HostInfo::cs_);
    return HostInfo::hostInfo_ != nullptr ? HostInfo::hostInfo_->localNames_ : Vector<WideString>();
}

uint32_t HostInfoNonLocalNameCountForTesting() {
    Guard guard(HostInfo::cs_);
    return HostInfo::hostInfo_ != nullptr ? static_cast<uint32_t>(HostInfo::hostInfo_->nonLocalNames_.size())
                                          : 0;
}

AbsTime HostInfoRefreshIntervalForTesting() {
    Guard guard(HostInfo::cs_);
    // AbsTime::min stands for having no object yet.
    return HostInfo::hostInfo_ != nullptr ? HostInfo::hostInfo_->refreshInterval_ : AbsTime::min;
}

void ShiftAdapterRefreshForTesting(const AbsTime& delta) {
    Guard guard(HostInfo::cs_);
    HostInfo* info = HostInfo::hostInfo_;
    // The never-refreshed mark must not be shifted, or adaptersStale would no longer recognise it.
    if (info == nullptr || info->lastRefresh_ == AbsTime::min) return;
    // With the interval at 10 seconds, a delta of -11 seconds makes a fresh snapshot stale.
    info->lastRefresh_ += delta;
}

}  // namespace osdep
}  // namespace kel
}  // namespace zr
