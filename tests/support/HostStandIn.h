// For the tests of system URLs: a fixed host name and a resolver that knows a few names, so
// that telling local hosts from remote ones needs no network. Names it does not know are not
// found; "broken" makes the resolver throw a library exception.
#ifndef ZR_TESTS_SUPPORT_HOSTSTANDIN_H
#define ZR_TESTS_SUPPORT_HOSTSTANDIN_H

#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "kel/Exception.h"
#include "kel/osdep/HostInfoTesting.h"
#include "platform/NetworkTesting.h"

namespace zr {
namespace testsupport {

class HostStandIn : public ::testing::Environment {
public:
    void SetUp() override {
        platform::SetHostNameForTesting("ctl-host");
        platform::SetResolverForTesting([](const std::string& node, const addrinfo&) {
            platform::FakeResolverAnswer answer;
            if (node == "ctl-alias") {
                answer.entries.push_back({AF_INET, "127.0.0.1", ""});
            } else if (node == "peer.example") {
                answer.entries.push_back({AF_INET, "203.0.113.8", ""});
            } else if (node == "broken") {
                kel::exception::Throw(kel::exception::InvalidOperation(), "tests/support/HostStandIn", 1);
            } else {
                answer.status = EAI_NONAME;
            }
            return answer;
        });
    }
    void TearDown() override {
        kel::osdep::DestroyHostInfoForTesting();
        platform::ResetResolverForTesting();
        platform::ResetHostNameForTesting();
    }
};

}  // namespace testsupport
}  // namespace zr

#endif  // ZR_TESTS_SUPPORT_HOSTSTANDIN_H
