// Tarnovex's own start-up, step for step as its entry point does it, ending at the first
// paint of the main window.
#include "TarnovexVersion.h"
#include "bench/probes/FirstPaint.h"
#include "ui/RAID.h"
#include "vcl/qt/Native.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    Application->SetProductInfo("Tarnovex", TARNOVEX_VERSION);

    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    QuitAfterFirstPaint(Form1 ? Widget(Form1) : nullptr);
    Application->Run();
    return 0;
}
