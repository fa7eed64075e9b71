#pragma once
// One update run from Start to its end, and the reaction to every device
// message in between. The Qt main window and the terminal front end both own
// one and forward their clicks and the serial layer's events to it; it shows
// things only through TWindowOps and reaches the port only through the links
// of SerialLinks.h.
//
// Thread rules: every member runs on the main thread. The supervisor's events
// (PortOpened, PortOpenFailed, PortClosed) and the transfer thread's received
// bytes (ScanReceivedFrames) arrive through synchronous calls, while the
// worker that raised them waits.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/UpdateFile.h"
#include "image/UpdateImage.h"
#include "protocol/Frames.h"
#include "protocol/RunNotices.h"
#include "protocol/SerialLinks.h"
#include "protocol/WindowOps.h"

namespace tkr {

// The texts are the tool's own, down to the missing blank in the hardware
// question and the slip in "предыдцщей": engineers and their scripts know
// them as they stand.
inline constexpr const char* kApplicationTitle = "Обновление программного обеспечения ТКР-417";
inline constexpr const char* kCheckOffLabelText = "Проверка версии отключена!";
inline constexpr const char* kPowerOnPromptText =
    "Включен режим загрузки/обновления программного\r\n"
    "обеспечения прибора. Включите прибор. Если он уже включен,\r\n"
    "отключите его на 10-20 секунд, затем вновь включите.";

inline constexpr const char* kStartConfirmationText =
    "Вы ввели комманду обновления программного обеспечения прибора.\n"
    "Выключите питание прибора, убедитесь в том, что кабель для\n"
    "программирования правильно подключен и нажмите кнопку 'Да'.\n"
    "Для отказа от обновления ПО нажмите кнопку 'Нет'.";

inline constexpr const char* kLoadingCaption = "Прогресс загрузки:";
inline constexpr const char* kUpdateCaption = "Прогресс обновления:";

inline constexpr const char* kHardwareQuestion =
    "Аппаратная версия прибора не совместима с обновлением!Отключить проверку аппаратной версии?";
inline constexpr const char* kHardwareFailure = "Аппаратная версия прибора не совместима с обновлением!";
inline constexpr const char* kSoftwareQuestion =
    "Текущая программная версия прибора не полностью совместима\n"
    "с обновлением! Отключить сообщение о несовместимости?";
inline constexpr const char* kSoftwareFailure =
    "Текущая программная версия прибора не полностью совместима с обновлением!";
inline constexpr const char* kBadPageNumberPrefix = "Некорректный номер страницы: ";
inline constexpr const char* kDeviceFailureText =
    "Невозможно обновление программного обеспечения!\nВозможно прибор неисправен.";

inline constexpr const char* kIncompleteRunText =
    "Загрузка программы в прибор произведена не полностью!\nНеобходимо повторить программирование.\n";
inline constexpr const char* kPartlyCompatibleText =
    "Обновление программы прошло успешно! Однако, загруженное\n"
    "программное обеспечение не полностью совместимо с \n"
    "предыдцщей версией. Произведите проверку прибора.";
inline constexpr const char* kCompleteRunText =
    "Обновление программы прошло успешно! Выключите \n"
    "питание прибора на 10-20 секунд, затем включите.\n"
    "Произведите проверку работоспособности прибора.";

// How long the main thread waits for the transfer thread to stop.
inline constexpr int kPortClosedWaitMs = 10000;
inline constexpr int kShutdownWaitMs = 5000;

// How the Start action ended.
enum class StartOutcome {
    LoadFailed,     // the reader's message went to the error box
    Declined,       // No to the confirmation
    NoPort,         // Yes, but no port selected
    Started,        // the supervisor has the port name; Stop is on the button
};

// Sees every byte of a run in order, for a front end that keeps a trace; the
// run itself keeps none. Called on the main thread.
class TFrameTrace {
public:
    virtual ~TFrameTrace() = default;
    // A verified device message, before it is handled.
    virtual void Received(const std::uint8_t* bytes, std::size_t size) = 0;
    // Received bytes thrown away in front of a sync byte: noise.
    virtual void Discarded(const std::uint8_t* bytes, std::size_t size) = 0;
    // The 12 bytes from a sync byte whose checksum failed. Only the sync
    // byte is thrown away here; the 11 behind it are scanned again, and
    // come as Discarded or within a later frame.
    virtual void DamagedFrame(const std::uint8_t* bytes12) = 0;
    // A page reply, as handed to Send.
    virtual void Sent(const ByteSequence& bytes) = 0;
    // Received bytes that no scan will see because the run has ended: the
    // start of a frame that never came whole, or what arrived behind the
    // message that ended the run. Once, at the end, when there are any.
    virtual void Unfinished(const std::uint8_t* bytes, std::size_t size) = 0;
    // A word about the line from its port, once, as it opens (a network
    // server that never confirmed DTR).
    virtual void Note(const std::string& text) { (void)text; }
};

class TUpdateRun {
public:
    // `supervisor` may be null (the Stop action is then disabled).
    TUpdateRun(TWindowOps& window, TTransferFactory& transfers, TPortSupervisorLink* supervisor,
               std::string title = kApplicationTitle);
    TUpdateRun(const TUpdateRun&) = delete;
    TUpdateRun& operator=(const TUpdateRun&) = delete;
    // Owners call ReleaseTransfer first; destroying a transfer link waits for its thread.
    ~TUpdateRun();

    // Never changed once loaded: a page asked for beyond the last is answered
    // empty without being added, so several runs may share one image.
    const TUpdateImage& UpdateImage() const { return *image_; }
    // An image read elsewhere, shown as a load shows it: position 0, its page
    // count as the progress range.
    void SetLoadedImage(TUpdateImage image);
    // How every load reads the file; by default anew each time.
    void SetImageReader(ImageReader read) { read_ = std::move(read); }
    bool HardwareCheckOff() const { return hardwareCheckOff_; }
    bool SoftwareCheckOff() const { return softwareCheckOff_; }
    // Set the flag and show its red label when true, hide it when false.
    void SetHardwareCheckOff(bool off);
    void SetSoftwareCheckOff(bool off);

    // The open dialog's current file name: the path every load reads.
    const std::string& OpenDialogFileName() const { return openDialogFileName_; }
    void SetOpenDialogFileName(std::string path) { openDialogFileName_ = std::move(path); }

    const std::string& Title() const { return title_; }
    TTransferLink* Transfer() const { return transfer_.get(); }
    // Null once the supervisor has been destroyed at shutdown.
    void SetSupervisor(TPortSupervisorLink* supervisor) { supervisor_ = supervisor; }
    const RunOutcome& Outcome() const { return outcome_; }
    // Null: no trace. The trace must outlive the run or be unset first.
    void SetFrameTrace(TFrameTrace* trace) { trace_ = trace; }
    // To the frame trace, if there is one.
    void TraceNote(const std::string& text) {
        if (trace_) trace_->Note(text);
    }
    // An observer must outlive the run or be removed first.
    void AddObserver(TRunObserver& observer) { observers_.push_back(&observer); }
    void RemoveObserver(TRunObserver& observer);

    // The progress maximum the reader set (100 before any file loaded), the
    // position within 0 … that, and the indicator's colour: held here, shown
    // by the window.
    int PageCount() const { return pageCount_; }
    int ProgressPosition() const { return progressPosition_; }
    TColor IndicatorColor() const { return indicator_; }

    // Open: choose a file, load it, switch both checks back on (software
    // first). Nothing when the dialog is cancelled; else the load's result,
    // which this action does not show.
    std::optional<LoadResult> ActionOpenExecute();
    // Start: reload, close an old prompt, confirm, hand the port to the supervisor.
    StartOutcome ActionProgramExecute();
    // Stop's execute handler: FinishUpdateRun, then Start on the button.
    void ActionProgramStop();
    // Stop's enabled state: while the supervisor exists.
    bool ActionStopUpdate() const { return supervisor_ != nullptr; }
    // Executing the Stop action: its update handler, then, when enabled, its execute handler.
    void ExecuteStop();

    // The supervisor's events.
    void PortOpened();
    void PortOpenFailed();
    void PortClosed();
    // Replaces the transfer thread, shows the power-on prompt and starts the thread.
    void StartTransfer();

    // The transfer thread's received-bytes handler: cuts verified messages out
    // of the front of `buffer` and handles them in order. A null sender does
    // nothing. A failure is shown and ends the run; the failed message stays.
    void ScanReceivedFrames(const void* sender, ByteSequence& buffer);
    // The transfer thread's report that the line is gone (the device hung
    // up, the adapter was pulled): keeps the system's reason, turns the port
    // list red as a failed open does, and ends the run as Stop does. A null
    // sender does nothing.
    void LineLost(const void* sender, const std::string& reason);
    // Reacts to one verified 12-byte message; throws tkr::Exception with the
    // engineer's text.
    void HandleDeviceMessage(const std::uint8_t* bytes12);
    // Stops the transfer, closes the prompt, shows the end text, closes the
    // port and puts Start on the button.
    void FinishUpdateRun();

    // Shutdown: stop the transfer thread, wait for it at most `timeoutMs`, destroy it.
    void ReleaseTransfer(int timeoutMs = kShutdownWaitMs);

private:
    class ProgressView;

    LoadResult Load();
    void SetProgressPosition(int position);
    template <typename Notice>
    void Notify(Notice notice) {
        for (TRunObserver* observer : observers_) notice(*observer);
    }
    void AnswerPageRequest(const DeviceMessage& request);
    bool HardwareMatches(const DeviceMessage& request) const;
    RunResult ChooseResult() const;
    void TraceUnfinished();

    TWindowOps& window_;
    TTransferFactory& transfers_;
    TPortSupervisorLink* supervisor_;
    std::string title_;

    std::shared_ptr<const TUpdateImage> image_ = std::make_shared<const TUpdateImage>();
    ImageReader read_ = ReadSharedUpdateFile;
    bool hardwareCheckOff_ = false;
    bool softwareCheckOff_ = false;
    std::string openDialogFileName_;
    std::unique_ptr<TTransferLink> transfer_;
    RunOutcome outcome_;
    TFrameTrace* trace_ = nullptr;
    std::vector<TRunObserver*> observers_;

    int pageCount_ = 100;
    int progressPosition_ = 0;
    TColor indicator_ = clGreen;
    bool versionsSeen_ = false;  // this run's first page request has come
    // What this run has seen of the file going in: the pages answered, by
    // number, and whether the device reported the last one written. The
    // position cannot say it: the bar's range ends one past the last page.
    std::vector<bool> pagesAnswered_;
    bool lastPageReported_ = false;
    // The received bytes behind the message being handled, or left after
    // the last scan, for the trace when the run ends.
    ByteSequence rxLeft_;
    bool scanning_ = false;
};

// The end-of-run text for a result.
const char* EndTextFor(RunResult result);

}  // namespace tkr
