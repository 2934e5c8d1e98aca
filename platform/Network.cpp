#include "platform/Network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/NetworkTesting.h"

namespace zr {
namespace platform {

namespace {

constexpr uint16_t k_DefaultPrimaryInterfaceIndex = 2;

// Test stand-ins, each under one lock; the state lives in function-local statics so that it
// exists whenever a caller runs, whatever the order of static initialisation.
struct StandInState {
    std::mutex lock;
    FakeResolver resolver;
    // Kept apart from hostName so that an empty name can be a fake answer too.
    bool fakeHostName = false;
    bool hostNameFails = false;
    std::string hostName;
    std::set<const addrinfo*> fakeLists;  // heads of the lists built from fake answers
};

StandInState& StandIns() {
    static StandInState s;
    return s;
}

// One entry of a list built from a fake answer: the entry and its address in one allocation
// (its canonical name apart). Standard layout, so that the entry's address is the node's.
struct FakeNode {
    addrinfo info;
    sockaddr_storage address;
};
// FreeFakeList casts an addrinfo pointer to its FakeNode, which holds only while info is the first
// member of a standard-layout type.
static_assert(std::is_standard_layout<FakeNode>::value, "a list entry must convert back to its node");

// Also serves half-built nodes: ai_canonname is null until a name is attached, and delete[] on
// null does nothing.
void DeleteFakeNode(FakeNode* node) {
    delete[] node->info.ai_canonname;
    delete node;
}

void FreeFakeList(addrinfo* list) {
    while (list != nullptr) {
        // The link is read first because deleting the node destroys it.
        addrinfo* next = list->ai_next;
        DeleteFakeNode(reinterpret_cast<FakeNode*>(list));
        list = next;
    }
}

// Builds the entry of `e`. An address text that does not read in its family is a mistake of
// the test: std::invalid_argument.
FakeNode* MakeFakeNode(const FakeResolverEntry& e, const addrinfo& hints) {
    FakeNode* node = new FakeNode();
    std::memset(&node->info, 0, sizeof node->info);
    std::memset(&node->address, 0, sizeof node->address);
    if (e.family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&node->address);
        sa->sin_family = AF_INET;
        if (::inet_pton(AF_INET, e.address.c_str(), &sa->sin_addr) != 1) {
            DeleteFakeNode(node);
            throw std::invalid_argument("fake resolver: not an IPv4 address: " + e.address);
        }
        node->info.ai_addrlen = sizeof(sockaddr_in);
    } else if (e.family == AF_INET6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&node->address);
        sa->sin6_family = AF_INET6;
        if (::inet_pton(AF_INET6, e.address.c_str(), &sa->sin6_addr) != 1) {
            DeleteFakeNode(node);
            throw std::invalid_argument("fake resolver: not an IPv6 address: " + e.address);
        }
        node->info.ai_addrlen = sizeof(sockaddr_in6);
    } else {
        DeleteFakeNode(node);
        throw std::invalid_argument("fake resolver: family neither AF_INET nor AF_INET6");
    }
    node->info.ai_family = e.family;
    node->info.ai_socktype = hints.ai_socktype;
    node->info.ai_protocol = hints.ai_protocol;
    node->info.ai_addr = reinterpret_cast<sockaddr*>(&node->address);
    if ((hints.ai_flags & AI_CANONNAME) != 0 && !e.canonicalName.empty()) {
        // The non-throwing form leaves a chance to release the node before bad_alloc is raised.
        char* name = new (std::nothrow) char[e.canonicalName.size() + 1];
        if (name == nullptr) {
            DeleteFakeNode(node);
            throw std::bad_alloc();
        }
        std::memcpy(name, e.canonicalName.c_str(), e.canonicalName.size() + 1);
        node->info.ai_canonname = name;
    }
    return node;
}

int FakeGetAddrInfo(const FakeResolver& resolver, const char* node, const addrinfo* hints,
                    addrinfo** result) {
    addrinfo none;
    std::memset(&none, 0, sizeof none);
    const addrinfo& h = hints != nullptr ? *hints : none;
    const FakeResolverAnswer answer = resolver(node != nullptr ? std::string(node) : std::string(), h);
    if (answer.status != 0) return answer.status;
    addrinfo* head = nullptr;
    // Points at the link to fill next: head at first, then the last node's ai_next, so the first
    // entry needs no special case.
    addrinfo** tail = &head;
    try {
        for (const FakeResolverEntry& e : answer.entries) {
            // Dropped before conversion, so the address text of an entry in an unwanted family is
            // not checked.
            if (h.ai_family != AF_UNSPEC && e.family != h.ai_family) continue;
            FakeNode* n = MakeFakeNode(e, h);
            *tail = &n->info;
            tail = &n->info.ai_next;
        }
        if (head == nullptr) return EAI_NONAME;
        StandInState& s = StandIns();
        std::lock_guard<std::mutex> guard(s.lock);
        // Registered before the list is handed out; if the insertion throws, the handler below
        // frees the whole chain and the caller's result stays null.
        s.fakeLists.insert(head);
    } catch (...) {
        FreeFakeList(head);
        throw;
    }
    *result = head;
    return 0;
}

}  // namespace

uint16_t PrimaryInterfaceIndex() {
    const char* text = std::getenv("ZR_PRIMARY_INTERFACE_INDEX");
    if (text == nullptr || *text == '\0') return k_DefaultPrimaryInterfaceIndex;
    unsigned long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return k_DefaultPrimaryInterfaceIndex;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checking after each digit keeps value at or below 655359 before the return, so it cannot
        // overflow however long the text. "65536" reaches 6553, then 65536, and yields the
        // default; "007" yields 7.
        if (value > 65535) return k_DefaultPrimaryInterfaceIndex;
    }
    if (value == 0) return k_DefaultPrimaryInterfaceIndex;
    return static_cast<uint16_t>(value);
}

int32_t ifIndexToIfName(uint16_t index, char* name) {
    if (name == nullptr || index == 0) return k_NetERROR;
    char buffer[IF_NAMESIZE + 1] = {};
    if (::if_indextoname(index, buffer) == nullptr) return k_NetERROR;
    const size_t length = ::strnlen(buffer, IF_NAMESIZE);
    // The terminator needs a byte as well, so at most 15 characters pass. The caller's buffer is
    // written only after this check.
    if (length >= k_InterfaceNameSize) return k_NetERROR;
    std::memcpy(name, buffer, length);
    name[length] = '\0';
    return k_NetOK;
}

int32_t ifAddrGet(const char* interfaceName, char* address) {
    if (interfaceName == nullptr || address == nullptr) return k_NetERROR;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return k_NetERROR;
    int32_t status = k_NetERROR;
    for (const ifaddrs* p = list; p != nullptr; p = p->ifa_next) {
        // getifaddrs lists one entry per address, and ifa_addr may be null. An interface's entries
        // of other families are skipped until its first IPv4 one.
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || p->ifa_name == nullptr) continue;
        if (std::strcmp(p->ifa_name, interfaceName) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* sa = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
        // Leaves the loop rather than the function, so that the list is still freed; status is
        // still k_NetERROR.
        if (::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) == nullptr) break;
        const size_t length = ::strnlen(text, sizeof text);
        if (length >= k_InterfaceAddressSize) break;
        std::memcpy(address, text, length);
        address[length] = '\0';
        status = k_NetOK;
        break;
    }
    ::freeifaddrs(list);
    return status;
}

int32_t gethostname(char* name, int32_t length) {
    if (name == nullptr || length <= 0) return -1;
    const size_t room = static_cast<size_t>(length);
    {
        StandInState& s = StandIns();
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.fakeHostName) {
            if (s.hostNameFails) return -1;
            // One byte is kept for the terminator: with length 4, "abcdef" becomes "abc"; with
            // length 1 the result is empty.
            const size_t n = s.hostName.size() < room - 1 ? s.hostName.size() : room - 1;
            std::memcpy(name, s.hostName.data(), n);
            name[n] = '\0';
            return 0;
        }
    }
    if (::gethostname(name, room) != 0) return -1;
    // POSIX leaves it open whether a truncated name is terminated.
    name[room - 1] = '\0';
    return 0;
}

int32_t getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                    struct addrinfo** result) {
    if (result == nullptr) return EAI_SYSTEM;
    *result = nullptr;
    FakeResolver resolver;
    {
        StandInState& s = StandIns();
        std::lock_guard<std::mutex> guard(s.lock);
        // Copied so that it runs without the lock: the mutex is not recursive, and the fake path
        // locks it again, as would a resolver that calls back into these functions.
        resolver = s.resolver;
    }
    // The service is not passed on, so fake addresses keep port 0.
    if (resolver) return FakeGetAddrInfo(resolver, node, hints, result);
    return ::getaddrinfo(node, service, hints, result);
}

void freeaddrinfo(struct addrinfo* list) {
    if (list == nullptr) return;
    bool fake = false;
    {
        StandInState& s = StandIns();
        std::lock_guard<std::mutex> guard(s.lock);
        // Decided by the recorded head, not by whether a resolver is installed, so a fake list can
        // be freed after the reset. Erasing before the memory is released keeps a later system
        // list at the same address from being taken for a fake one.
        fake = s.fakeLists.erase(list) != 0;
    }
    if (fake) {
        FreeFakeList(list);
    } else {
        ::freeaddrinfo(list);
    }
}

void SetResolverForTesting(FakeResolver resolver) {
    StandInState& s = StandIns();
    std::lock_guard<std::mutex> guard(s.lock);
    s.resolver = std::move(resolver);
}

void ResetResolverForTesting() {
    SetResolverForTesting(FakeResolver());
}

void SetHostNameForTesting(const char* name) {
    StandInState& s = StandIns();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeHostName = true;
    s.hostNameFails = name == nullptr;
    // A std::string must not be built from null, so the failing case stores an empty name.
    s.hostName = name != nullptr ? name : "";
}

void ResetHostNameForTesting() {
    StandInState& s = StandIns();
    std::lock_guard<std::mutex> guard(s.lock);
    s.fakeHostName = false;
    s.hostNameFails = false;
    s.hostName.clear();
}

}  // namespace platform
}  // namespace zr
