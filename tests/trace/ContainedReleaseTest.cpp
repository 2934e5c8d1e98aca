// Releasing another module's object: an exception leaving its Release is reported under mask
// bit 0x1 and never leaves the helper; the holder releases exactly once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "trace/ContainedRelease.h"
#include "trace/vqTracer.h"

namespace {

struct Counted : IUnknown {
    int releases = 0;
    bool throws = false;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override {
        ++releases;
        if (throws) throw std::runtime_error("release");
        return 1;
    }
};

TEST(ContainedRelease, ThrowingReleaseIsReportedUnderBitOneAndSwallowed) {
    for (uint32_t mask : {0x10u, 0x1u}) {
        SCOPED_TRACE(mask);
        vqTracer::Initialize(mask, vqTracer::k_targetStandardError, u"/c/tmp/zrsyslog", 0);
        Counted object;
        object.throws = true;
        ::testing::internal::CaptureStderr();
        zr::trace::ReleaseContained(&object);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(object.releases, 1);
        EXPECT_EQ(err, mask == 0x1u ? "  Caught unexpected exception!\n" : "");
    }
    zr::trace::ReleaseContained(static_cast<IUnknown*>(nullptr));
}

TEST(ContainedRelease, HolderReleasesOnceWhenReplacedOrDestroyed) {
    Counted first;
    Counted second;
    second.throws = true;
    {
        zr::trace::ContainedPtr<IUnknown> holder;
        holder.Attach(&first);
        holder.Attach(&second);  // releases the first
        EXPECT_EQ(first.releases, 1);
        EXPECT_EQ(holder.Get(), &second);
    }  // a throwing Release in the destructor does not end the process
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 1);
}

}  // namespace
