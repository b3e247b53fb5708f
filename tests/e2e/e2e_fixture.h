#pragma once

// The fixture of the end-to-end tests: one X display with a window manager
// for the whole test binary, and for each test a fresh home (so no
// window-state file or web data of an earlier test is seen), a program
// process ended by its id, and the logs of both kept in the artifacts
// folder.

#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace vostrel::e2e {

class E2ETest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    std::string const& display() const { return s_display->name(); }
    // The environment a desktop session would give the program.
    std::map<std::string, std::string> session_environment() const;
    // Starts `program` with `arguments`; its output goes to the artifacts.
    std::shared_ptr<Process> start(std::string const& program, std::vector<std::string> arguments = {},
        std::map<std::string, std::string> extra_environment = {});
    std::filesystem::path artifact(std::string const& name) const;

    std::filesystem::path m_home;

private:
    static inline std::unique_ptr<Display> s_display;
    static inline std::filesystem::path s_work_dir;
    std::vector<std::shared_ptr<Process>> m_started;
    int m_count { 0 };
};

}
