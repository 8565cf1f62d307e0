// A stand-in installer: when started it writes its own path into C:\DEDERIZAVOD\installer-ran.txt,
// so a test sees whether (and which copy) the tool started.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char self[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    HANDLE file = CreateFileA("C:\\DEDERIZAVOD\\installer-ran.txt", GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, self, n, &written, nullptr);
    CloseHandle(file);
    return 0;
}
