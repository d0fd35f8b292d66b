// Which paths the launcher refuses as batch files: every spelling that the system resolves to
// one, whether or not such a file exists (the system would find it at launch time).

#include <gtest/gtest.h>

#include <string>

#include "win32/LaunchPath.h"

namespace {

using Corvane::Wexel::Vela::Win32::LaunchPath;

TEST(LaunchPath, RefusesEverySpellingOfABatchFile) {
    for (const wchar_t* path :
         {L"C:\\app\\run.bat", L"C:\\app\\run.cmd", L"C:\\app\\RUN.BAT", L"C:\\app\\run.Cmd",
          L"C:\\app\\run.bat.", L"C:\\app\\run.bat..", L"C:\\app\\run.bat. ", L"C:\\app\\run.bat .",
          L"C:\\app\\run.bat  ", L"C:\\app\\run.cmd::$DATA", L"C:\\app\\.\\run.bat",
          L"C:\\app\\sub\\..\\run.bat", L"C:/app/run.bat", L"run.bat", L"..\\run.cmd ."}) {
        EXPECT_EQ(std::wstring(), LaunchPath(path)) << std::wstring(path).size();
    }
}

TEST(LaunchPath, GivesOtherProgramsTheirFullPath) {
    EXPECT_EQ(L"C:\\app\\server.exe", LaunchPath(L"C:\\app\\server.exe"));
    EXPECT_EQ(L"C:\\app\\server.exe", LaunchPath(L"C:\\app\\sub\\..\\server.exe"));
    EXPECT_EQ(L"C:\\app\\run.bat.exe", LaunchPath(L"C:\\app\\run.bat.exe"));
    EXPECT_EQ(L"C:\\batch.d\\server", LaunchPath(L"C:\\batch.d\\server"));
    EXPECT_EQ(std::wstring(), LaunchPath(L""));
}

}  // namespace
