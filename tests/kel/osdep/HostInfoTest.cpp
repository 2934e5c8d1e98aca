// Whether a host name or an address is this controller: local-name decisions over a fake
// resolver and fake network devices, the bounded memories of answers, the adapter cache and
// its timeout from "/zr-rt.ini", and the lock left free by a failing resolver.
#include <gtest/gtest.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kel/Exception.h"
#include "kel/osdep/HostInfo.h"
#include "kel/osdep/HostInfoTesting.h"
#include "kel/osdep/RTSymbolLoaderTesting.h"
#include "platform/NetworkTesting.h"
#include "platform/SymbolTableTesting.h"
#include "tests/support/FileHelpers.h"

namespace zr {
namespace kel {
namespace osdep {
namespace {

using platform::FakeResolverAnswer;

// --- fake network devices ("enet" kernel functions) ---

struct FakeDevice {
    const char* mac;
    int32_t macResult;
    const char* address;
    int32_t addressResult;
};

std::mutex g_deviceLock;
std::vector<FakeDevice> g_devices;
std::atomic<int> g_deviceCountCalls{0};

int32_t FakeDeviceCount(void* reserved) {
    EXPECT_EQ(reserved, nullptr);
    ++g_deviceCountCalls;
    std::lock_guard<std::mutex> guard(g_deviceLock);
    return static_cast<int32_t>(g_devices.size());
}

int32_t FakeMac(int32_t index, char* buffer, int32_t* length) {
    EXPECT_EQ(*length, 128);
    std::lock_guard<std::mutex> guard(g_deviceLock);
    const FakeDevice& d = g_devices.at(static_cast<size_t>(index));
    if (d.macResult < 0) return d.macResult;
    std::strncpy(buffer, d.mac, 128);
    *length = static_cast<int32_t>(std::strlen(d.mac));
    return d.macResult;
}

int32_t FakeAddress(int32_t index, void* reserved1, char* buffer, int32_t* length, int32_t reserved2,
                    uint32_t* word, int32_t reserved3) {
    EXPECT_EQ(reserved1, nullptr);
    EXPECT_EQ(*length, 16);
    EXPECT_EQ(reserved2, 0);
    EXPECT_EQ(reserved3, 0);
    EXPECT_EQ(*word, 0u);
    std::lock_guard<std::mutex> guard(g_deviceLock);
    const FakeDevice& d = g_devices.at(static_cast<size_t>(index));
    if (d.addressResult < 0) return d.addressResult;
    std::strncpy(buffer, d.address, 16);
    return d.addressResult;
}

void SetDevices(std::vector<FakeDevice> devices) {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    g_devices = std::move(devices);
}

void DefineDeviceFunctions() {
    platform::DefineSymbolForTesting("enetGetNetworkDeviceCount", reinterpret_cast<void*>(&FakeDeviceCount));
    platform::DefineSymbolForTesting("enetGetMACAddressByIndex", reinterpret_cast<void*>(&FakeMac));
    platform::DefineSymbolForTesting("enetGetIPAddressByIndex", reinterpret_cast<void*>(&FakeAddress));
    LookUpKernelFunctionsAgainForTesting();
}

const std::vector<FakeDevice> k_Devices = {
    {"00:80:2F:11:22:33", 0, "192.168.10.5", 0},
    {"ignored", -1, "192.168.10.66", 0},      // no MAC: the device is skipped
    {"00:80:2f:44:55:66", 0, "ignored", -1},  // no address: empty
    {"00:80:2F:77:88:99", 0, "0.0.0.0", 0},   // any: empty
};

// --- fake resolver ---

FakeResolverAnswer Answer(std::vector<platform::FakeResolverEntry> entries) {
    FakeResolverAnswer a;
    a.entries = std::move(entries);
    return a;
}

class HostInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        loopbackIndex_ = ::if_nametoindex("lo");
        ::setenv("ZR_PRIMARY_INTERFACE_INDEX",
                 loopbackIndex_ != 0 ? std::to_string(loopbackIndex_).c_str() : "65535", 1);
        platform::SetHostNameForTesting("ctl-host");
        std::remove(testsupport::Host("/zr-rt.ini").c_str());  // no network setting unless a test writes one
        answers_ = {
            // The primary address: its canonical names (one repeats the host name).
            {"127.0.0.1",
             Answer({{AF_INET, "127.0.0.1", "ctl.example.net"}, {AF_INET, "127.0.0.1", "CTL-HOST"}})},
            {"127.1", Answer({{AF_INET, "127.0.0.1", ""}})},
            {"ip6-localhost", Answer({{AF_INET6, "::1", ""}})},
            {"plc.lab", Answer({{AF_INET6, "2001:db8::7", ""}, {AF_INET, "192.168.10.5", ""}})},
            {"plc.line1.factory.lan", Answer({{AF_INET, "192.168.10.5", ""}})},
            {"v6peer", Answer({{AF_INET6, "2001:db8::9", ""}})},
            {"multi.example", Answer({{AF_INET, "203.0.113.8", ""}, {AF_INET, "127.0.0.1", ""}})},
            {"no-address-device", Answer({{AF_INET, "0.0.0.0", ""}})},
        };
        platform::SetResolverForTesting([this](const std::string& node, const addrinfo&) {
            std::lock_guard<std::mutex> guard(lock_);
            ++calls_[node];
            if (node == "throws") throw std::runtime_error("resolver broke");
            FakeResolverAnswer a;
            const auto it = answers_.find(node);
            if (it != answers_.end()) return it->second;
            if (node.compare(0, 9, "loopback-") == 0) return Answer({{AF_INET, "127.0.0.1", ""}});
            a.status = node == "fails" ? EAI_FAIL : EAI_NONAME;
            return a;
        });
        SetDevices(k_Devices);
        DefineDeviceFunctions();
        g_deviceCountCalls = 0;
    }

    void TearDown() override {
        DestroyHostInfoForTesting();
        platform::ResetResolverForTesting();
        platform::ResetHostNameForTesting();
        platform::ResetSymbolsForTesting();
        LookUpKernelFunctionsAgainForTesting();
        ::unsetenv("ZR_PRIMARY_INTERFACE_INDEX");
    }

    int calls(const std::string& node) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = calls_.find(node);
        return it == calls_.end() ? 0 : it->second;
    }

    unsigned loopbackIndex_ = 0;
    std::mutex lock_;
    std::map<std::string, FakeResolverAnswer> answers_;
    std::map<std::string, int> calls_;
};

IPAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    return IPAddress(bytes, 4, IPAddress::k_IPv4);
}

IPAddress V6(std::initializer_list<uint8_t> prefix, uint8_t last) {
    uint8_t bytes[16] = {};
    size_t i = 0;
    for (uint8_t b : prefix) bytes[i++] = b;
    bytes[15] = last;
    return IPAddress(bytes, 16, IPAddress::k_IPv6);
}

std::vector<std::u16string> Names(const Vector<WideString>& v) {
    std::vector<std::u16string> out;
    for (const WideString& s : v) out.emplace_back(s.c_str(), s.length());
    return out;
}

// Runs f on another thread; a thread still blocked after a few seconds means a lock was left
// held, and the process ends at once (it could not end cleanly around a held lock).
void ExpectCompletesOnAnotherThread(std::function<void()> f) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    if (finished.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "another thread is still blocked: the host-information lock was left held";
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

TEST_F(HostInfoTest, LocalNamesAtCreation) {
    if (loopbackIndex_ == 0) GTEST_SKIP() << "no loopback interface named lo";
    EXPECT_TRUE(IsComputerLocal(WideString(u"CTL.example.NET")));
    // The canonical names of the primary address, "localhost", the host name: each once.
    EXPECT_EQ(Names(HostInfoLocalNamesForTesting()),
              (std::vector<std::u16string>{u"ctl.example.net", u"CTL-HOST", u"localhost"}));
    EXPECT_EQ(calls("127.0.0.1"), 1);
    EXPECT_EQ(calls("CTL.example.NET"), 0);
}

TEST_F(HostInfoTest, PrimaryAddressAndConfiguredNames) {
    if (loopbackIndex_ != 0) {
        const WideString text = GetPrimaryAddressText();
        EXPECT_EQ(std::u16string(text.c_str(), text.length()), u"127.0.0.1");
    }
    ::setenv("ZR_PRIMARY_INTERFACE_INDEX", "65535", 1);
    EXPECT_TRUE(GetPrimaryAddressText().empty());
    WideString name(u"keep");
    EXPECT_FALSE(GetConfiguredHostName(name));
    EXPECT_EQ(std::u16string(ForceFQDN(WideString(u"ctl")).c_str()), u"ctl");
}

TEST_F(HostInfoTest, NameDecisions) {
    struct Case {
        std::u16string name;
        bool local;
        int resolutions;  // of this name
    };
    const std::u16string longest(512, u'a');
    const std::u16string tooLong(513, u'a');
    const Case cases[] = {
        {u"", false, 0},
        {tooLong, false, 0},
        {longest, false, 1},  // still a name: asked of the resolver
        {u"localhost", true, 0},
        {u"LOCALHOST", true, 0},
        {u"LocalHost", true, 0},
        {u"ctl-host", true, 0},  // the host name
        {u"Ctl-Host", true, 0},
        {u"127.0.0.5", true, 0},     // loopback address text: no lookup
        {u"0.0.0.0", false, 0},      // the any address is no adapter's
        {u"192.168.10.5", true, 0},  // an adapter's address
        {u"192.168.10.6", false, 0},
        {u"127.1", true, 1},                  // a loopback spelling the resolver reads
        {u"ip6-localhost", true, 1},          // IPv6 loopback answer
        {u"plc.lab", true, 1},                // IPv6 answer first, then an adapter's IPv4 address
        {u"plc.line1.factory.lan", true, 1},  // four parts that are not octets: a name
        {u"v6peer", false, 1},                // only a non-loopback IPv6 answer
        {u"multi.example", true, 1},          // the second address is loopback
        {u"no-address-device", false, 1},     // 0.0.0.0 matches no adapter without an address
        {u"unknown.example", false, 1},
        {u"1.2.3.300", false, 1},       // not an address: a name that does not resolve
        {u"LOCALHO\u017FT", false, 1},  // only ASCII letters fold: the long s is not an s
        {u"\u0130p6-localhost", false, 1},
    };
    for (const Case& c : cases) {
        const std::string node(c.name.begin(), c.name.end());
        EXPECT_EQ(IsComputerLocal(WideString(c.name.c_str())), c.local) << node;
        if (c.name.find_first_of(u"\u017F\u0130") == std::u16string::npos) {
            EXPECT_EQ(calls(node), c.resolutions) << node;
        }
    }
    // Asked again, every answer comes from memory.
    for (const Case& c : cases) {
        EXPECT_EQ(IsComputerLocal(WideString(c.name.c_str())), c.local);
    }
    EXPECT_EQ(calls("127.1"), 1);
    EXPECT_EQ(calls("v6peer"), 1);
    EXPECT_EQ(calls("unknown.example"), 1);
    // The one resolution of a non-ASCII name reached the resolver narrowed ("?" for the unit).
    EXPECT_EQ(calls("LOCALHO?T"), 1);
}

TEST_F(HostInfoTest, AddressDecisions) {
    struct Case {
        IPAddress address;
        bool local;
    };
    const Case cases[] = {
        {IPAddress(), false},
        {V4(127, 0, 0, 5), true},
        {V6({}, 1), true},
        {V4(192, 168, 10, 5), true},
        {V4(192, 168, 10, 66), false},  // its device gave no MAC
        {V4(0, 0, 0, 0), false},
        {V6({0x20, 0x01, 0x0d, 0xb8}, 1), false},
        {V6({}, 0), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsComputerLocal(c.address), c.local);
    }
    // Two devices have no address: the empty address still is nobody's.
    EXPECT_FALSE(HostInfo::instance(true).isLocalAddress(IPAddress()));
}

TEST_F(HostInfoTest, MacAddressesOfTheAdapters) {
    EXPECT_EQ(
        Names(HostInfo::instance(true).getMacAddresses()),
        (std::vector<std::u16string>{u"00:80:2F:11:22:33", u"00:80:2f:44:55:66", u"00:80:2F:77:88:99"}));
    uint8_t mac[6] = {};
    GetMacAddressForGuid(mac);
    const uint8_t expected[6] = {0x00, 0x80, 0x2F, 0x11, 0x22, 0x33};
    EXPECT_EQ(std::memcmp(mac, expected, 6), 0);
}

TEST_F(HostInfoTest, WithoutDeviceFunctionsOnlyLoopback) {
    platform::ResetSymbolsForTesting();
    LookUpKernelFunctionsAgainForTesting();
    EXPECT_TRUE(HostInfo::instance(true).getMacAddresses().empty());
    EXPECT_FALSE(IsComputerLocal(V4(192, 168, 10, 5)));
    EXPECT_TRUE(IsComputerLocal(V4(127, 0, 0, 1)));
    EXPECT_FALSE(IsComputerLocal(WideString(u"plc.lab")));
    EXPECT_TRUE(IsComputerLocal(WideString(u"127.1")));
    // No MAC to read: six random bytes, the first with bit 7 set.
    uint8_t mac[6] = {};
    GetMacAddressForGuid(mac);
    EXPECT_NE(mac[0] & 0x80, 0);
}

TEST_F(HostInfoTest, UnreadableFirstMacGivesARandomOne) {
    SetDevices({{"00-80-2F-11-22-33", 0, "192.168.10.5", 0}, {"00:80:2F:44:55:66", 0, "192.168.10.6", 0}});
    for (int i = 0; i < 8; ++i) {
        uint8_t mac[6] = {};
        GetMacAddressForGuid(mac);
        EXPECT_NE(mac[0] & 0x80, 0);
    }
}

TEST_F(HostInfoTest, NonLocalNamesAreBounded) {
    for (int i = 0; i <= 50; ++i) {
        EXPECT_FALSE(IsComputerLocal(WideString(("gone-" + std::to_string(i)).c_str())));
    }
    EXPECT_EQ(HostInfoNonLocalNameCountForTesting(), HostInfo::k_QUEUE_SIZE);
    // The 51st pushed the first out: it is resolved again; the second is still remembered.
    EXPECT_FALSE(IsComputerLocal(WideString(u"gone-1")));
    EXPECT_EQ(calls("gone-1"), 1);
    EXPECT_FALSE(IsComputerLocal(WideString(u"GONE-0")));
    EXPECT_EQ(calls("GONE-0"), 1);
    EXPECT_EQ(HostInfoNonLocalNameCountForTesting(), HostInfo::k_QUEUE_SIZE);
}

TEST_F(HostInfoTest, LearnedLocalNamesAreBoundedAndUnique) {
    HostInfo::instance(true);
    const uint32_t fixed = HostInfoLocalNamesForTesting().size();
    ASSERT_GE(fixed, 2u);  // at least "localhost" and the host name
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(IsComputerLocal(WideString(("loopback-" + std::to_string(i)).c_str())));
    }
    const Vector<WideString> names = HostInfoLocalNamesForTesting();
    EXPECT_EQ(names.size(), fixed + HostInfo::k_LEARNED_LOCAL_SIZE);
    for (uint32_t i = 0; i < names.size(); ++i) {
        for (uint32_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i].compareNoCase(names[j]), 0);
    }
    // The names known at creation stay; the oldest learned ones went first.
    EXPECT_TRUE(IsComputerLocal(WideString(u"ctl-host")));
    EXPECT_EQ(calls("ctl-host"), 0);
    EXPECT_TRUE(IsComputerLocal(WideString(u"LOOPBACK-59")));
    EXPECT_EQ(calls("LOOPBACK-59"), 0);
    EXPECT_TRUE(IsComputerLocal(WideString(u"loopback-0")));
    EXPECT_EQ(calls("loopback-0"), 2);
    EXPECT_EQ(HostInfoLocalNamesForTesting().size(), fixed + HostInfo::k_LEARNED_LOCAL_SIZE);
}

TEST_F(HostInfoTest, WithoutNetworkNothingIsResolved) {
    HostInfo& info = HostInfo::instance(false);
    EXPECT_EQ(&info, &HostInfo::instance(true));  // the first call's flag counts
    EXPECT_FALSE(info.isLocalName(WideString(u"127.1")));
    EXPECT_TRUE(info.isLocalName(WideString(u"localhost")));
    EXPECT_TRUE(info.isLocalName(WideString(u"ctl-host")));
    EXPECT_FALSE(info.isLocalAddress(V4(192, 168, 10, 5)));
    EXPECT_TRUE(info.getMacAddresses().empty());
    EXPECT_EQ(calls("127.1"), 0);
    EXPECT_EQ(calls("127.0.0.1"), 0);
    EXPECT_EQ(g_deviceCountCalls.load(), 0);
}

TEST_F(HostInfoTest, FailedHostNameAddsNoName) {
    platform::SetHostNameForTesting(nullptr);
    answers_.erase("127.0.0.1");  // and the primary address has no name
    EXPECT_FALSE(IsComputerLocal(WideString(u"ctl-host")));
    EXPECT_EQ(Names(HostInfoLocalNamesForTesting()), (std::vector<std::u16string>{u"localhost"}));
}

// --- the adapter cache and its timeout ---

void WriteNetworkSetting(const std::string& value) {
    testsupport::WriteHostFile("/zr-rt.ini",
                               "; network\n[ Shared ]\nLocalAdapterCacheTimeoutSeconds = " + value + "\n");
}

TEST_F(HostInfoTest, CacheTimeoutFromTheNetworkSetting) {
    struct Case {
        const char* value;  // null: no file
        uint32_t seconds;
    };
    const Case cases[] = {{nullptr, 10}, {"0", 0}, {"3600", 3600}, {"\"25\"", 25}, {"abc", 10}, {"-5", 10}};
    for (const Case& c : cases) {
        if (c.value != nullptr) WriteNetworkSetting(c.value);
        IsComputerLocal(V4(10, 9, 9, 9));
        EXPECT_EQ(HostInfoRefreshIntervalForTesting(), AbsTime(c.seconds))
            << (c.value ? c.value : "(no file)");
        DestroyHostInfoForTesting();
    }
    testsupport::WriteHostFile("/zr-rt.ini", "[Other]\nLocalAdapterCacheTimeoutSeconds=1\n");
    IsComputerLocal(V4(10, 9, 9, 9));
    EXPECT_EQ(HostInfoRefreshIntervalForTesting(), AbsTime(10u));
}

TEST_F(HostInfoTest, TimeoutZeroRebuildsOnEveryQuery) {
    WriteNetworkSetting("0");
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(IsComputerLocal(V4(192, 168, 10, 5)));
        EXPECT_EQ(g_deviceCountCalls.load(), i);
    }
    // A rebuild sees the devices as they are now.
    SetDevices({{"00:80:2F:AA:BB:CC", 0, "192.168.20.1", 0}});
    EXPECT_FALSE(IsComputerLocal(V4(192, 168, 10, 5)));
    EXPECT_TRUE(IsComputerLocal(V4(192, 168, 20, 1)));
}

TEST_F(HostInfoTest, LongTimeoutKeepsTheLists) {
    WriteNetworkSetting("3600");
    EXPECT_TRUE(IsComputerLocal(V4(192, 168, 10, 5)));
    SetDevices({});
    EXPECT_TRUE(IsComputerLocal(V4(192, 168, 10, 5)));
    EXPECT_EQ(HostInfo::instance(true).getMacAddresses().size(), 3u);
    EXPECT_EQ(g_deviceCountCalls.load(), 1);
}

TEST_F(HostInfoTest, DefaultTimeoutIsTenSecondsEitherWay) {
    struct Step {
        int32_t shiftSeconds;  // moves the last refresh
        int rebuilds;          // device scans so far
    };
    const Step steps[] = {
        {0, 1},   // first query
        {-9, 1},  // refreshed 9 s ago
        {-2, 2},  // 11 s ago: stale
        {-9, 2},  // 9 s ago again
        {-2, 3},  // 11 s ago
        {11, 4},  // 11 s in the future
        {9, 4},   // 9 s in the future
    };
    for (const Step& s : steps) {
        ShiftAdapterRefreshForTesting(AbsTime(s.shiftSeconds));
        IsComputerLocal(V4(192, 168, 10, 5));
        EXPECT_EQ(g_deviceCountCalls.load(), s.rebuilds) << s.shiftSeconds;
    }
}

// --- failures leave the lock free ---

TEST_F(HostInfoTest, BadAdapterAddressTextPropagates) {
    SetDevices({{"00:80:2F:11:22:33", 0, "1.2.3.300", 0}});
    testsupport::ExpectThrowStamped<exception::UnableToConvert>([] { IsComputerLocal(V4(192, 168, 10, 5)); },
                                                                "zr/kel/osdep/StringToInteger", 110);
    // Nothing was replaced or remembered: the next query scans again.
    SetDevices(k_Devices);
    EXPECT_TRUE(IsComputerLocal(V4(192, 168, 10, 5)));
}

class HostInfoConcurrency : public HostInfoTest {};

TEST_F(HostInfoConcurrency, FailingResolverLeavesTheLockFree) {
    EXPECT_FALSE(IsComputerLocal(WideString(u"fails")));
    ExpectCompletesOnAnotherThread([] { EXPECT_TRUE(IsComputerLocal(WideString(u"127.1"))); });
    EXPECT_THROW(IsComputerLocal(WideString(u"throws")), std::runtime_error);
    ExpectCompletesOnAnotherThread([] { EXPECT_FALSE(IsComputerLocal(WideString(u"remote-2.example"))); });
    // An exception is no answer: the name is asked again.
    EXPECT_THROW(IsComputerLocal(WideString(u"throws")), std::runtime_error);
    EXPECT_EQ(calls("throws"), 2);
    SetDevices({{"00:80:2F:11:22:33", 0, "1.2.3.300", 0}});
    EXPECT_THROW(IsComputerLocal(WideString(u"plc.lab")), exception::UnableToConvert);
    ExpectCompletesOnAnotherThread([] { EXPECT_TRUE(IsComputerLocal(WideString(u"localhost"))); });
}

TEST_F(HostInfoConcurrency, ParallelQueriesAgree) {
    WriteNetworkSetting("0");  // every address query rebuilds the lists under the lock
    struct Case {
        const char16_t* name;
        bool local;
    };
    const Case cases[] = {{u"plc.lab", true},          {u"v6peer", false},      {u"127.1", true},
                          {u"unknown.example", false}, {u"192.168.10.5", true}, {u"ctl-host", true}};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const Case& c = cases[(t + i) % (sizeof cases / sizeof cases[0])];
                if (IsComputerLocal(WideString(c.name)) != c.local) ++wrong;
                if (HostInfo::instance(true).getMacAddresses().size() != 3u) ++wrong;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(calls("plc.lab"), 1);
    EXPECT_EQ(calls("v6peer"), 1);
}

}  // namespace
}  // namespace osdep
}  // namespace kel
}  // namespace zr
