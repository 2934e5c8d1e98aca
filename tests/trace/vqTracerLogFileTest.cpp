// The trace log in a shared folder: its name is predictable, so a link or a named pipe may
// wait under it. The tracer neither follows the link nor waits for the pipe; the line is
// dropped, and the next line tries again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/FileHelpers.h"
#include "tests/support/HostileFiles.h"
#include "trace/vqTracer.h"

namespace {

using zr::testsupport::Planted;

class vqTracerLogFile : public ::testing::TestWithParam<Planted> {};

TEST_P(vqTracerLogFile, PlantedLogFileIsNeitherFollowedNorWaitedFor) {
    const Planted kind = GetParam();
    std::filesystem::create_directories(zr::testsupport::Host("/c/tmp/zrsyslog"));
    zr::testsupport::WriteVictim();
    vqTracer::Initialize(0x10, vqTracer::k_targetLogFile, u"/c/tmp/zrsyslog", 0);
    const std::string log = vqTracer::GetTraceFileName();
    ASSERT_FALSE(log.empty());
    zr::testsupport::Plant(kind, log);

    zr::testsupport::MustReturnWithin(std::chrono::seconds(10), "a trace line", [] {
        for (int i = 0; i < 3; ++i) vqTracer::TraceLine(' ', "planted", true);
    });
    EXPECT_EQ(zr::testsupport::ReadHostFile(zr::testsupport::k_VictimPath), zr::testsupport::k_VictimContent);
    EXPECT_TRUE(zr::testsupport::StillPlanted(kind, log));

    // Once the name is free, the next line creates the log file.
    ASSERT_EQ(::unlink(zr::testsupport::Host(log).c_str()), 0);
    vqTracer::TraceLine(' ', "after", false);
    EXPECT_EQ(zr::testsupport::ReadHostFile(log), "  after\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, vqTracerLogFile, ::testing::Values(Planted::Link, Planted::Pipe),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                             return std::string(zr::testsupport::PlantedName(info.param));
                         });

}  // namespace
