// The messages every outcome is told in: composed here, said through the report (by default a
// box with no owner), with the title and style of the box.
#pragma once

#include <windows.h>

static const int BOX_TEXT_SIZE = 1024;      // wsprintfA never writes more than this

// The system's description of an error code, or null when it has none; freed by freeSystemText.
char *allocSystemText(DWORD code);
void freeSystemText(char *text);

void displayLastError();
void displayMsg1(const char *text);
void displayMsg2(const char *first, const char *second);
void displayMsg3(const char *first, const char *second, const char *third);
void displayWSAError(const char *name);
