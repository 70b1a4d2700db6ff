// Tarnovex: where a parity block sits in the parity rotation of a RAID 5 array.
#include "TarnovexVersion.h"
#include "ui/RAID.h"

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    Application->SetProductInfo("Tarnovex", TARNOVEX_VERSION);

    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    // 0 once the window is closed; 1 at once if it could not be created, the error shown.
    return Application->Run();
}
