// The update dialog seen from outside, without keyboard input: the built template, the state at
// start-up, the ways out, and the start-up failures (no socket layer, no firmware job, a damaged
// one).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "delivery_support.h"
#include "dialog_expect.h"
#include "harness.h"
#include "peer.h"
#include "resource.h"
#include "system_text.h"

namespace {

using harness::Box;
using harness::Control;
using harness::FlashProcess;
using harness::StartOptions;

// ---- The template as built into flash.exe ----

// The classic dialog template walked field by field (DLGTEMPLATE, then DLGITEMTEMPLATE records).
class TemplateReader {
public:
    explicit TemplateReader(const BYTE *data) : p_(data) {}
    DWORD dword() { DWORD v; memcpy(&v, p_, 4); p_ += 4; return v; }
    WORD word() { WORD v; memcpy(&v, p_, 2); p_ += 2; return v; }
    short signedWord() { return (short)word(); }
    void alignDword(const BYTE *base) { while ((p_ - base) % 4) ++p_; }

    // A name field: empty, an ordinal (0xFFFF then the number, returned as "#n") or a string.
    std::string nameOrOrdinal()
    {
        WORD first = word();
        if (first == 0)
            return std::string();
        if (first == 0xFFFF)
            return "#" + std::to_string(word());
        std::string text(1, (char)first);
        for (WORD c = word(); c; c = word())
            text += (char)c;
        return text;
    }

    const BYTE *position() const { return p_; }
    void skip(size_t bytes) { p_ += bytes; }

private:
    const BYTE *p_;
};

struct ItemTemplate {
    DWORD style, exStyle;
    short x, y, cx, cy;
    int id;
    std::string className, text;
};

struct DialogTemplate {
    DWORD style = 0, exStyle = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string menu, className, caption, font;
    WORD pointSize = 0;
    std::vector<ItemTemplate> items;
};

// The template's predefined classes are stored as ordinals.
std::string className(const std::string &stored)
{
    if (stored == "#128") return "BUTTON";
    if (stored == "#129") return "EDIT";
    if (stored == "#130") return "STATIC";
    if (stored == "#133") return "COMBOBOX";
    std::string upper = stored;
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    return upper;
}

bool loadTemplate(const std::string &exe, DialogTemplate *out)
{
    HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return false;
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(IDD_FLASH), (LPCSTR)RT_DIALOG);
    const BYTE *base = found ? (const BYTE *)LockResource(LoadResource(module, found)) : nullptr;
    if (!base) {
        FreeLibrary(module);
        return false;
    }
    TemplateReader r(base);
    out->style = r.dword();
    out->exStyle = r.dword();
    WORD count = r.word();
    out->x = r.signedWord(); out->y = r.signedWord(); out->cx = r.signedWord(); out->cy = r.signedWord();
    out->menu = r.nameOrOrdinal();
    out->className = r.nameOrOrdinal();
    out->caption = r.nameOrOrdinal();
    if (out->style & DS_SETFONT) {
        out->pointSize = r.word();
        out->font = r.nameOrOrdinal();
    }
    for (WORD i = 0; i < count; ++i) {
        r.alignDword(base);
        ItemTemplate item;
        item.style = r.dword();
        item.exStyle = r.dword();
        item.x = r.signedWord(); item.y = r.signedWord(); item.cx = r.signedWord(); item.cy = r.signedWord();
        item.id = (short)r.word();
        item.className = className(r.nameOrOrdinal());
        item.text = r.nameOrOrdinal();
        r.skip(r.word());
        out->items.push_back(item);
    }
    FreeLibrary(module);
    return true;
}

TEST(DialogTemplateTest, MatchesTable)
{
    DialogTemplate dialog;
    ASSERT_TRUE(loadTemplate(harness::defaultExePath(), &dialog));

    EXPECT_EQ(dialog.style, 0x80C008C0u);
    EXPECT_EQ(dialog.style & WS_SYSMENU, 0u) << "no window menu, no close box";
    EXPECT_EQ(dialog.exStyle, 0u);
    EXPECT_EQ(dialog.x, 0); EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 345); EXPECT_EQ(dialog.cy, 122);
    EXPECT_EQ(dialog.menu, "");
    EXPECT_EQ(dialog.className, "");
    EXPECT_EQ(dialog.caption, harness::DIALOG_CAPTION);
    EXPECT_EQ(dialog.font, "MS Sans Serif");
    EXPECT_EQ(dialog.pointSize, 8);

    ASSERT_EQ(dialog.items.size(), expect::CONTROLS.size());
    for (size_t i = 0; i < expect::CONTROLS.size(); ++i) {
        const expect::ControlRow &want = expect::CONTROLS[i];
        const ItemTemplate &got = dialog.items[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.className, want.className);
        EXPECT_EQ(got.text, want.templateText);
        EXPECT_EQ(got.style, want.style);
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_EQ(got.x, want.x); EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx); EXPECT_EQ(got.cy, want.cy);
    }
}

// ---- The running dialog ----

// One tool, started and shown; killed at the end if a test left it running.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tool.start()) << tool.lastError();
        ASSERT_TRUE(tool.waitForDialog()) << "the dialog did not open";
    }

    FlashProcess tool;
};

// Pixels of a dialog-unit rectangle, with the base units that give the dialog its client size
// (the dialog manager places controls with MulDiv(units, base, 4 or 8)).
struct DialogUnits {
    int baseX = 0, baseY = 0;
    bool fromClient(HWND dialog, int cx, int cy)
    {
        RECT client;
        GetClientRect(dialog, &client);
        for (int b = 1; b < 64 && !baseX; ++b)
            if (MulDiv(cx, b, 4) == client.right) baseX = b;
        for (int b = 1; b < 64 && !baseY; ++b)
            if (MulDiv(cy, b, 8) == client.bottom) baseY = b;
        return baseX && baseY;
    }
    int x(int units) const { return MulDiv(units, baseX, 4); }
    int y(int units) const { return MulDiv(units, baseY, 8); }
};

TEST_F(DialogTest, StartsAsTemplateInLocalMode)
{
    Control dialog = tool.read(tool.dialog());
    EXPECT_EQ(dialog.text, harness::DIALOG_CAPTION);
    EXPECT_EQ(dialog.style & (WS_POPUP | WS_CAPTION), (LONG)(WS_POPUP | WS_CAPTION));
    EXPECT_EQ(dialog.style & WS_SYSMENU, 0);

    DialogUnits units;
    ASSERT_TRUE(units.fromClient(tool.dialog(), 345, 122));

    // Creation order is tab order: the template's controls, then the progress bar made at start-up.
    std::vector<Control> controls = tool.controls();
    ASSERT_EQ(controls.size(), expect::CONTROLS.size() + 1);
    for (size_t i = 0; i < expect::CONTROLS.size(); ++i) {
        const expect::ControlRow &want = expect::CONTROLS[i];
        const Control &got = controls[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(_stricmp(got.className.c_str(), want.className), 0) << got.className;
        EXPECT_EQ(got.text, want.startText);
        EXPECT_EQ(got.style, expect::liveStyle(want, want.visibleLocal, want.enabledAtStart));
        EXPECT_EQ(got.visible, want.visibleLocal);
        EXPECT_EQ(got.enabled, want.enabledAtStart);
        EXPECT_EQ(got.rect.left, units.x(want.x));
        EXPECT_EQ(got.rect.top, units.y(want.y));
        EXPECT_EQ(got.rect.right - got.rect.left, units.x(want.cx));
        if (want.id != IDC_COMBOBOX) {   // a drop-down list's height includes the part that drops down
            EXPECT_EQ(got.rect.bottom - got.rect.top, units.y(want.cy));
        }
    }

    // "&Print Config" is the default push button although hidden and disabled.
    EXPECT_EQ(tool.defaultButton(), IDC_CONFIG);

    // The progress bar: a child with ID 0 at the 96-DPI rectangle, empty, range 0..100.
    const Control &bar = controls.back();
    EXPECT_EQ(bar.hwnd, tool.progressBar());
    EXPECT_EQ(bar.className, "msctls_progress32");
    EXPECT_EQ(bar.id, 0);
    EXPECT_TRUE(bar.visible);
    EXPECT_EQ(bar.rect.left, 55);
    EXPECT_EQ(bar.rect.top, 102);
    EXPECT_EQ(bar.rect.right - bar.rect.left, 350);
    EXPECT_EQ(bar.rect.bottom - bar.rect.top, 20);
    EXPECT_EQ(tool.progressRange(), std::make_pair(0, 100));
    EXPECT_EQ(tool.progressPos(), 0);

    EXPECT_FALSE(tool.faceHasImage());
    EXPECT_TRUE(tool.messageBoxes().empty());
}

TEST_F(DialogTest, ListsSpoolerQueuesWithNothingSelected)
{
    std::vector<std::string> items = tool.comboItems();
    EXPECT_NE(std::find(items.begin(), items.end(), expect::QUEUE), items.end())
        << "the queue made by tests/env.d/10-dialog-queue.sh is missing";
    EXPECT_EQ(tool.comboSelection(), -1);
    EXPECT_EQ(tool.control(IDC_COMBOBOX).text, "");
}

// The ways out of a shown dialog without the keyboard; each ends the process with 0.
const expect::ExitWay EXIT_WAYS[] = {
    { "ExitButton", [](FlashProcess &tool) { return tool.click(IDC_EXIT); } },
    { "CloseMessage", [](FlashProcess &tool) { return tool.close(); } },
    { "CloseInNetMode", [](FlashProcess &tool) {
          return tool.click(IDC_NET) && harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible; }) &&
                 tool.close();
      } },
};

TEST(DialogExitTest, ExitAndCloseEndWithZero)
{
    expect::exitsWithZero(EXIT_WAYS);
}

// ---- Start-up failures ----

// A failing WSAStartup: its box before any dialog, then exit code 1. Codes the socket layer
// gives for a start-up it cannot do: WSASYSNOTREADY, WSAVERNOTSUPPORTED, WSAEPROCLIM.
const int WSASTARTUP_CODES[] = { 10091, 10092, 10067 };

TEST(DialogStartupFailureTest, WSAStartupFailureShowsErrorAndExitsWithOne)
{
    for (int code : WSASTARTUP_CODES) {
        SCOPED_TRACE(code);
        FlashProcess tool;
        StartOptions options;
        options.exe = harness::toolPath("wsock-stub/flash.exe");
        options.env = { { "FLASH_STUB_WSOCK_FAIL", "WSAStartup:" + std::to_string(code) } };
        ASSERT_TRUE(tool.start(options)) << tool.lastError();

        Box box;
        ASSERT_TRUE(tool.waitForBox(&box)) << "no box for the failed WSAStartup";
        EXPECT_EQ(box.title, "Error");
        EXPECT_EQ(box.text, "WSAError: WSAStartup: " + std::to_string(code));
        EXPECT_FALSE(box.hasIcon);
        EXPECT_EQ(box.buttons, std::vector<std::string>{ "OK" });
        EXPECT_FALSE(tool.waitForDialog(0)) << "the dialog is never shown";
        EXPECT_TRUE(tool.running()) << "the process waits for the box";

        ASSERT_TRUE(tool.answerBox(box));
        DWORD exitCode = 99;
        ASSERT_TRUE(tool.waitForExit(&exitCode));
        EXPECT_EQ(exitCode, 1u);
    }
}

// The stand-in passes calls on when told nothing: the copy beside it runs like the tool itself.
TEST(DialogStartupFailureTest, StandInWithoutFaultStartsNormally)
{
    FlashProcess tool;
    StartOptions options;
    options.exe = harness::toolPath("wsock-stub/flash.exe");
    ASSERT_TRUE(tool.start(options)) << tool.lastError();
    ASSERT_TRUE(tool.waitForDialog());
    EXPECT_TRUE(tool.messageBoxes().empty());
    ASSERT_TRUE(harness::exitsByExit(tool));
}

// Starts exe, whose start-up box "Error" with text comes before the dialog, answers the box, and
// waits for the dialog, which opens with "&Send Firmware" disabled and "E&xit" enabled.
void startThroughErrorBox(FlashProcess &tool, const std::string &exe, const std::string &text)
{
    StartOptions options;
    options.exe = exe;
    ASSERT_TRUE(tool.start(options)) << tool.lastError();

    Box box;
    ASSERT_TRUE(tool.waitForBox(&box));
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.text, text);
    EXPECT_FALSE(box.hasIcon);
    EXPECT_EQ(box.buttons, std::vector<std::string>{ "OK" });
    EXPECT_FALSE(tool.waitForDialog(0)) << "start-up boxes come before the dialog is shown";

    ASSERT_TRUE(tool.answerBox(box));
    ASSERT_TRUE(tool.waitForDialog());
    EXPECT_FALSE(tool.control(IDC_SEND).enabled);
    EXPECT_TRUE(tool.control(IDC_EXIT).enabled);
}

// The configuration-page command and its box (title, text), answered; then the buttons come back,
// all but "&Send Firmware", which a tool with no job it may send keeps disabled.
void pageCommandKeepsSendDisabled(FlashProcess &tool, const std::string &title, const std::string &text)
{
    Box box;
    ASSERT_TRUE(tool.command(IDC_CONFIG));
    ASSERT_TRUE(tool.waitForBox(&box));
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.text, text);
    ASSERT_TRUE(tool.answerBox(box));
    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_EXIT).enabled; }))
        << "E&xit comes back after the configuration page";
    EXPECT_FALSE(tool.control(IDC_SEND).enabled) << "the configuration page turned Send back on";
}

// A build without the firmware job: the box of the failed resource lookup comes before the
// dialog, the dialog then opens, and "&Send Firmware" stays disabled for the run, also after a
// configuration-page command (which re-enables it in a build that has a job to send).
TEST(DialogStartupFailureTest, NoFirmwareShowsErrorThenDialogWithoutSend)
{
    EXPECT_NE(systemText(ERROR_RESOURCE_TYPE_NOT_FOUND), "") << "the system has a text for the code";
    FlashProcess tool;
    const std::string prefix = "failure with error " + std::to_string(ERROR_RESOURCE_TYPE_NOT_FOUND) + ": ";
    ASSERT_NO_FATAL_FAILURE(startThroughErrorBox(tool, harness::toolPath("nofw/flash.exe"),
                                                 prefix + systemText(ERROR_RESOURCE_TYPE_NOT_FOUND)));
    EXPECT_TRUE(tool.control(IDC_COMBOBOX).visible);
    EXPECT_FALSE(tool.faceHasImage());

    // Command 1002 with nothing selected: the spooler transport's box, then the buttons return.
    ASSERT_NO_FATAL_FAILURE(pageCommandKeepsSendDisabled(tool, "Error", "Please select printer in drop-down box"));
    EXPECT_FALSE(tool.control(IDC_CONFIG).visible);

    ASSERT_TRUE(harness::exitsByExit(tool));
}

// A tool whose job was damaged after it was built (a copy with one byte of the job flipped): its
// box comes before the dialog, which then opens with "&Send Firmware" disabled, as without a job.
// The command itself, as Enter or Alt+S or another program would give it, sends nothing; a
// configuration page still goes out, and Send stays disabled after it. The network printer gets
// the page and nothing else.
TEST(DialogStartupFailureTest, DamagedJobShowsErrorThenDialogThatSendsNoJob)
{
    std::string exe, damagedJob;
    ASSERT_TRUE(delivery::writeDamagedCopy(harness::defaultExePath(), "damaged-dialog", &exe, &damagedJob));
    const char *const host = "127.0.0.26";
    harness::Peer printer;
    ASSERT_TRUE(printer.listen(host, delivery::PRINTER_PORT)) << printer.error();
    FlashProcess tool;
    ASSERT_NO_FATAL_FAILURE(startThroughErrorBox(tool, exe, "The firmware job in this program is damaged: its SHA-256 "
                                                 "does not match the one recorded when it was built. Nothing can be sent."));

    // In network mode, on the printer: the firmware command, then the configuration page.
    ASSERT_TRUE(tool.click(IDC_NET));
    ASSERT_TRUE(harness::waitUntil([&] { return tool.control(IDC_HOSTBOX).visible; }));
    ASSERT_TRUE(tool.setHostText(host));
    ASSERT_TRUE(tool.command(IDC_SEND));
    ASSERT_NO_FATAL_FAILURE(pageCommandKeepsSendDisabled(tool, "Info", "Sent Configuration Page"));
    EXPECT_FALSE(tool.faceHasImage());
    ASSERT_TRUE(harness::exitsByExit(tool));

    ASSERT_TRUE(printer.waitForFinished(1, 30000)) << printer.accepted() << " connections";
    EXPECT_EQ(printer.stop(), 1u) << "connections to " << host << ": the page's alone";
    const std::string got = printer.finished()[0].bytes;
    EXPECT_TRUE(got == delivery::configPage()) << got.size() << " bytes, not the page's";
}

} // namespace
