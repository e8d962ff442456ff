// The registry (stub; implementation follows).
#include "platform/com/registry.h"

LONG RegCreateKeyExW(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, const void*, PHKEY phk, DWORD*) {
  if (phk) *phk = nullptr;
  return ERROR_INVALID_PARAMETER;
}
LONG RegOpenKeyExW(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY phk) {
  if (phk) *phk = nullptr;
  return ERROR_FILE_NOT_FOUND;
}
LONG RegCloseKey(HKEY) { return ERROR_SUCCESS; }
LONG RegSetValueExW(HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD) { return ERROR_INVALID_HANDLE; }
LONG RegQueryValueExW(HKEY, LPCWSTR, DWORD*, DWORD*, BYTE*, DWORD*) { return ERROR_FILE_NOT_FOUND; }
LONG RegDeleteValueW(HKEY, LPCWSTR) { return ERROR_FILE_NOT_FOUND; }
LONG RegDeleteKeyW(HKEY, LPCWSTR) { return ERROR_FILE_NOT_FOUND; }
LONG RegDeleteTreeW(HKEY, LPCWSTR) { return ERROR_FILE_NOT_FOUND; }
LONG RegEnumKeyExW(HKEY, DWORD, LPWSTR, DWORD*, DWORD*, LPWSTR, DWORD*, void*) { return ERROR_NO_MORE_ITEMS; }
LONG RegEnumValueW(HKEY, DWORD, LPWSTR, DWORD*, DWORD*, DWORD*, BYTE*, DWORD*) { return ERROR_NO_MORE_ITEMS; }
void SetRegistryFilePath(const std::string&) {}
std::string GetRegistryFilePath() { return {}; }
std::string RegistryLastError() { return {}; }
LONG RegistryCheckFile() { return ERROR_SUCCESS; }
LONG RegistryBatch(const std::function<LONG()>& body) { return body(); }
LONG RegistrySetString(std::u16string_view, std::u16string_view, std::u16string_view) { return ERROR_WRITE_FAULT; }
LONG RegistrySetDword(std::u16string_view, std::u16string_view, DWORD) { return ERROR_WRITE_FAULT; }
LONG RegistryCreateKey(std::u16string_view) { return ERROR_WRITE_FAULT; }
std::optional<std::u16string> RegistryGetString(std::u16string_view, std::u16string_view) { return std::nullopt; }
std::optional<DWORD> RegistryGetDword(std::u16string_view, std::u16string_view) { return std::nullopt; }
bool RegistryKeyExists(std::u16string_view) { return false; }
std::vector<std::u16string> RegistryEnumKeys(std::u16string_view) { return {}; }
std::vector<std::u16string> RegistryEnumValueNames(std::u16string_view) { return {}; }
LONG RegistryDeleteValue(std::u16string_view, std::u16string_view) { return ERROR_FILE_NOT_FOUND; }
LONG RegistryDeleteTree(std::u16string_view) { return ERROR_FILE_NOT_FOUND; }
