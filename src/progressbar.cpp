// CProgressBar: creates the progress bar at a 96-DPI rectangle scaled to the screen,
// and drives it by messages while tracking range, step and position itself.
#include "progressbar.h"

#include <commctrl.h>
#include <stdlib.h>
#include <uxtheme.h>

static const int BASE_DPI = 96;

// The factor is rounded to single precision in memory: x87 code may otherwise keep the
// quotient at extended precision, and 102 * (112 / 96) would then truncate to 119, not 118.
static int scaleToScreen(int value, int dpi)
{
    volatile float factor = static_cast<float>(dpi) / static_cast<float>(BASE_DPI);
    return static_cast<int>(static_cast<double>(value) * static_cast<double>(factor));
}

static LPARAM colorOf(int r, int g, int b)
{
    return static_cast<LPARAM>(RGB(r & 0xFF, g & 0xFF, b & 0xFF));
}

CProgressBar::CProgressBar(HWND parent, HINSTANCE instance, int x, int y, int width, int height)
{
    int dpi = GetScreenDPI();
    if (dpi <= 0)   // no screen context: keep the 96-DPI rectangle rather than a negative one
        dpi = BASE_DPI;
    int sx = scaleToScreen(x, dpi);
    int sy = scaleToScreen(y, dpi);
    int sw = scaleToScreen(width, dpi);
    int sh = scaleToScreen(height, dpi);

    InitCommonControls();
    hBarWnd = CreateWindowExA(0, PROGRESS_CLASSA, NULL, WS_CHILD | WS_VISIBLE | PBS_SMOOTH,
                              sx, sy, sw, sh, parent, NULL, instance, NULL);
    // Windows draws the controls of a program without a manifest unthemed; Wine themes them,
    // and a themed bar ignores PBM_SETBARCOLOR and repaints slowly on every step. A theme name
    // that matches nothing gives the classic drawing on both; the empty name that Windows
    // documents for this is rejected by Wine (ERROR_INVALID_NAME).
    SetWindowTheme(hBarWnd, L" ", L" ");
    nMin = 0;
    nMax = 100;
    nStep = 1;
    nPos = 0;
    setRange(nMin, nMax);
    setStep(nStep);
    setBarColor(0, 0, 255);
}

// The control is a child of its parent and goes away with it.
CProgressBar::~CProgressBar()
{
}

void CProgressBar::setRange(int min, int max)
{
    nMin = min;
    nMax = max;
    nPos = 0;
    SendMessageA(hBarWnd, PBM_SETRANGE, 0, MAKELPARAM(nMin, nMax));
    SendMessageA(hBarWnd, PBM_SETPOS, 0, 0);
}

void CProgressBar::setStep(int step)
{
    nStep = step;
    SendMessageA(hBarWnd, PBM_SETSTEP, static_cast<WPARAM>(nStep), 0);
}

// The control wraps back to its minimum when a step passes the maximum, so a full bar
// would empty again; the tracked position stops stepping once it reaches nMax.
void CProgressBar::step()
{
    if (nPos < nMax) {
        SendMessageA(hBarWnd, PBM_STEPIT, 0, 0);
        nPos += nStep;
    }
    if (nPos > nMax)
        nPos = nMax;
}

void CProgressBar::setPos(int pos)
{
    nPos = pos > nMax ? nMax : pos;
    SendMessageA(hBarWnd, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

void CProgressBar::setBarColor(int r, int g, int b)
{
    SendMessageA(hBarWnd, PBM_SETBARCOLOR, 0, colorOf(r, g, b));
}

void CProgressBar::setBgColor(int r, int g, int b)
{
    SendMessageA(hBarWnd, PBM_SETBKCOLOR, 0, colorOf(r, g, b));
}

void *CProgressBar::operator new(size_t size)
{
    void *object = HeapAlloc(GetProcessHeap(), 0, size);
    if (!object)
        abort();
    return object;
}

void CProgressBar::operator delete(void *object)
{
    HeapFree(GetProcessHeap(), 0, object);
}

int CProgressBar::GetScreenDPI()
{
    HDC screen = GetDC(NULL);
    if (!screen)
        return -1;
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(NULL, screen);
    return dpi;
}
