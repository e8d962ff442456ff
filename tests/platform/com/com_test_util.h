// Shared by the COM tests: a private registry file per test, never the user's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "tests/temp_dir.h"

namespace kivtest {

inline std::string MakeTempDir() {
  std::string dir = MakeTempDir("kivcom");
  if (dir.empty()) std::abort();
  return dir;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Each test gets its own directory and registry file inside it.
class PrivateRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir();
    path_ = dir_ + "/sub/dir/registry";
    SetRegistryFilePath(path_);
  }
  void TearDown() override {
    SetRegistryFilePath(std::string());
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, path_;
};

}  // namespace kivtest
