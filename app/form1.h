// The program's main body.
#pragma once

// Brings up the application, creates the main form and runs it until it is closed. Returns the
// process's exit code.
int Form1Main();
