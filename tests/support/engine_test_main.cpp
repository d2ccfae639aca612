// main() of the engine tests: a temporary HOME and loopback-only engine settings, no Qt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  // The program's application object sets the C library's locale from the environment; the
  // engine runs under it there (a decimal comma on a Russian desktop), so it does here too.
  std::setlocale(LC_ALL, "");
  std::string pattern = (std::filesystem::temp_directory_path() / "mt-engine-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const std::string home = pattern + "/home";
  std::filesystem::create_directories(home + "/.local/share");
  std::filesystem::create_directories(home + "/.config");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  ::setenv("RIMEFLOW_LISTEN", "127.0.0.1:0", 1);
  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return result;
}
