// Program entry: the application, its main window and the message loop. Reads no arguments.
#include "../../res/resource.h"
#include "app/MainFrm.h"
#include "ui/NativeWin.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    // Whatever is loaded at run time comes from the system folder, never from beside the exe.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    TApplication application;
    application.Initialize();
    application.mainFormOnTaskBar = true;
    application.TrySetStyle(kSlateGrayStyle); // without it the window keeps the system look

    TForm1 form(RealOs(), application);
    std::unique_ptr<NativeHost> host;
    if (!CreateNativeForm(form, instance, IDI_APP, host))
        return 1;
    InstallNativeMessageLoop(application, form);
    application.Dispatch([&form] { form.DoCreate(); });
    ShowNativeForm(*host, showCommand);
    const int exitCode = RunMessageLoop(form);
    // The peers go with their widgets; nothing may reach the host after this.
    host.reset();
    return exitCode;
}
