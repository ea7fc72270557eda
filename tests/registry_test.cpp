// The registry lookup of the game directory, against real keys under
// HKEY_CURRENT_USER (Windows build, run under Wine): HEAD's location, and the
// places of the EXT stream before it.
#include <windows.h>

#include "ui/registry_win32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lh::ui {
namespace {

constexpr char kKey[] = "Software\\LhRegistryTest";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);  // it holds values only
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key_);
        RegDeleteKeyA(HKEY_CURRENT_USER, kKey);  // it holds values only
    }
    void Set(const char* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }
    HKEY key_ = nullptr;
};

TEST_F(RegistryTest, StringsAndDefaults) {
    Set("Dir", REG_SZ, "C:\\Hra", 7);
    Set("Expand", REG_EXPAND_SZ, "%WINDIR%\\Hra", 13);
    Set("Nul", REG_SZ, "C:\\A\0tail", 10);
    Set("Empty", REG_SZ, "", 0);
    Set("EmptyDword", REG_DWORD, "", 0);
    Set("", REG_SZ, "unnamed", 8);
    struct TCase {
        const char* keyPath;
        const char* valueName;
        const char* expected;
    };
    const TCase cases[] = {
        {kKey, "Dir", "C:\\Hra"},
        {"\\Software\\LhRegistryTest", "Dir", "C:\\Hra"},  // one leading backslash dropped
        {kKey, "Expand", "%WINDIR%\\Hra"},                 // not expanded
        {kKey, "Nul", "C:\\A"},                            // up to the first NUL
        {kKey, "Empty", ""},
        {kKey, "EmptyDword", ""},  // zero bytes: no type check
        {kKey, "", "unnamed"},
        {kKey, "Missing", "default"},
        {"Software\\LhRegistryTest\\Missing", "Dir", "default"},
        {"\\\\Software\\LhRegistryTest", "Dir", "default"},  // only one backslash is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyPath) + " / " + c.valueName);
        const std::wstring expected(c.expected, c.expected + std::strlen(c.expected));
        EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, c.keyPath, c.valueName, L"default"), expected);
    }
}

TEST_F(RegistryTest, EmptyKeyPathReadsTheRootKey) {
    // A value directly under the root; cleaned up by hand.
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "", 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    RegSetValueExA(root, "LhRegistryTestValue", 0, REG_SZ, reinterpret_cast<const BYTE*>("X:\\"),
                   4);
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "", "LhRegistryTestValue", L""), L"X:\\");
    RegDeleteValueA(root, "LhRegistryTestValue");
    RegCloseKey(root);
}

TEST_F(RegistryTest, CzechNamesAndDirectoriesOnAnyCodePage) {
    // A key and a value with Czech names, holding a directory with Czech
    // letters and one no 8-bit code page of Europe has; the test runs in
    // Wine's code page (usually 1252), where the ANSI functions would miss
    // all three.
    const std::wstring keyPath = L"Software\\LhRegistryTest\\Maj\u00E1k";
    const std::wstring data = L"C:\\Hry\\Maj\u00E1k P\u0159\u00EDb\u011Bh \u65E5";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, L"Cesta \u0161\u0165", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    EXPECT_EQ(ReadRegString(HKEY_CURRENT_USER, "Software\\LhRegistryTest\\Maj\xE1k",
                            "Cesta \x9A\x9D", L""),
              data);
    RegDeleteKeyW(HKEY_CURRENT_USER, keyPath.c_str());
}

TEST_F(RegistryTest, OtherTypesThrowWithTheValueName) {
    const DWORD seven = 7;
    Set("Number", REG_DWORD, &seven, sizeof seven);
    Set("Blob", REG_BINARY, "ab", 2);
    for (const char* name : {"Number", "Blob"}) {
        try {
            ReadRegString(HKEY_CURRENT_USER, kKey, name, L"");
            ADD_FAILURE() << name;
        } catch (const ERegistryError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid data type for '") + name + "'");
        }
    }
}

// The places of the EXT stream come before HEAD's location; a place whose
// value is no string only means the game is not there, HEAD's value of
// another type is the error it always was.
TEST_F(RegistryTest, PlacesComeFirstAndTakeNoTypeError) {
    const DWORD seven = 7;
    Set("Dir", REG_SZ, "C:\\Hra", 7);
    Set("Number", REG_DWORD, &seven, sizeof seven);
    const TRegistryRoot user = TRegistryRoot::CurrentUser;
    const std::vector<TRegistryPlace> places = {
        {user, "Software\\LhRegistryTest\\Missing", "Dir"},
        {user, kKey, "Number"},
        {user, kKey, "Dir"},
    };
    EXPECT_EQ(FindGameInRegistry(places, {kKey, "Number"}), L"C:\\Hra");
    EXPECT_EQ(FindGameInRegistry({places[1]}, {kKey, "Dir"}), L"C:\\Hra");
    EXPECT_THROW(FindGameInRegistry({places[1]}, {kKey, "Number"}), ERegistryError);
    EXPECT_EQ(FindGameInRegistry({places[0]}, {"Software\\LhRegistryTest\\Missing", "Dir"}), L"");
    // HKEY_CURRENT_USER\Software is one key in both views, on 64-bit Windows
    // too: each view reads the value.
    for (const TRegistryView view : {TRegistryView::Bits32, TRegistryView::Bits64}) {
        EXPECT_EQ(ReadRegistry({user, view, kKey, "Dir", false}), L"C:\\Hra");
        EXPECT_EQ(ReadRegistry({user, view, kKey, "Number", false}), L"");
    }
}

}  // namespace
}  // namespace lh::ui
