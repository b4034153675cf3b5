// What the test drivers name their logs after, and how they read them back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The stem of the running check's logs' names: "Suite.Name" in a test, "Suite.startup" in a
// suite's set-up or tear-down, "startup-PID" outside any suite. Groups that run at once share a
// log directory, so no two processes' stems may ever be the same.
inline std::string CurrentTestName()
{
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    if (const auto* info = tests.current_test_info())
        return std::string(info->test_suite_name()) + "." + info->name();
    if (const auto* suite = tests.current_test_suite())
        return std::string(suite->name()) + ".startup";
    return "startup-" + std::to_string(getpid());
}

// Runs the driver's checks for ctest: a group whose every check was skipped ends with the code the
// tests declare as skipped, so that ctest shows it skipped rather than passed.
inline int RunChecks()
{
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    if (result == 0 && tests.skipped_test_count() > 0 && tests.successful_test_count() == 0)
        return 77;
    return result;
}

// A file's whole content; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
