// The main window, headless, over the simulated machine. The message loop is the test's: each
// time the window processes messages the fixture records the progress bar and the status text
// and runs what the test wants delivered at that moment (a tick, a click, an error). Messages
// processed while an operation waits (for a tool, a service, the drive to go) are told apart:
// the fixture records the tick of each and runs `duringWaits` instead.
#pragma once

#include "app/MainFrm.h"
#include "sim/SimTest.h"

#include <memory>

// The progress bar's position and the status text at one moment.
using Snapshot = std::pair<int, std::wstring>;

class MainFormTest : public SimTest {
  protected:
    void SetUp() override {
        app.processMessagesHook = [this] {
            if (InAWait()) {
                waitMessageTicks.push_back(os.tick);
                if (duringWaits)
                    duringWaits();
                return;
            }
            snapshots.emplace_back(form->pbStatus.Position(), form->StatusBar1.SimpleText());
            if (duringMessages)
                duringMessages();
        };
        app.messageDlgHook = [](const MessageDlgRequest&) { return TModalResult::Ok; };
    }

    void TearDown() override {
        form.reset();
        SimTest::TearDown();
    }

    // Creates the window as the program does: its definition, then FormCreate.
    void Start() {
        form = std::make_unique<TForm1>(os, app);
        form->DoCreate();
        snapshots.clear();
    }

    // Whether the messages are being processed by a wait of the window's operation.
    bool InAWait() const { return form && form->Waits().ProcessingMessages(); }

    // The log's messages without their time stamps ("hh:nn:ss" and two spaces).
    std::vector<std::wstring> LogMessages() const {
        std::vector<std::wstring> messages;
        for (const auto& line : form->memoLog.Lines())
            messages.push_back(line.size() >= 10 ? line.substr(10) : line);
        return messages;
    }

    std::vector<std::wstring> Captions() const {
        std::vector<std::wstring> captions;
        for (int i = 0; i < form->ListView1.Count(); ++i)
            captions.push_back(form->ListView1.Item(i).Caption());
        return captions;
    }

    std::vector<unsigned> ItemSerials() const {
        std::vector<unsigned> serials;
        for (int i = 0; i < form->ListView1.Count(); ++i)
            serials.push_back(form->ListView1.Item(i).Serial());
        return serials;
    }

    // Selects the list item whose caption starts with the drive name, as a user's click would.
    void ClickDrive(const std::wstring& drive) {
        for (int i = 0; i < form->ListView1.Count(); ++i) {
            if (form->ListView1.Item(i).Caption().rfind(drive, 0) == 0)
                form->ListView1.ClickItem(i);
        }
    }

    const std::wstring settingsFolder = L"C:\\Users\\sim\\AppData\\Roaming\\YKST";
    const std::wstring settingsPath = settingsFolder + L"\\settings.ini";

    TApplication app;
    std::unique_ptr<TForm1> form;
    std::vector<Snapshot> snapshots;
    std::function<void()> duringMessages;
    // The ticks at which waits had the messages processed, and what runs at each.
    std::vector<DWORD> waitMessageTicks;
    std::function<void()> duringWaits;
};
