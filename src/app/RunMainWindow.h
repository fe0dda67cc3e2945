#pragma once
// The program's life once its application object exists: the main window, the message loop,
// and the stop signals. A signal ends every loop that runs (a message box or a dialog
// included) and the window then closes as its close button closes it: the port closes, a
// press still awaiting its answer gives its address back, mac.txt is released. Returns the
// program's exit status.
int RunMainWindow();
