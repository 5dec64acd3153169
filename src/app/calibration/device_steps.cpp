/*
 * Runs reads and writes against the unit one step at a time. Read and Write turn a plan into a
 * closed frame and put it in m_waiting; SendNext hands the front step to the request queue once
 * that is idle and keeps it as m_current; OnExchangeEnded matches an ended exchange to that step,
 * and Finish reports the result and starts the next. A write stays current through two exchanges,
 * its echo and then its read-back.
 */
#include "calibration/device_steps.h"

#include <QTimer>

#include "modbus/read_back.h"

namespace calwin {

DeviceSteps::DeviceSteps(RequestQueue* queue, QObject* parent) : QObject(parent), m_queue(queue) {
    if (!m_queue) return;
    // Handled inside the signal, while the exchange's data is at hand; Idle is queued instead, so
    // SendNext does not enqueue from within the queue's own emission.
    connect(m_queue, &RequestQueue::ExchangeEnded, this, &DeviceSteps::OnExchangeEnded, Qt::DirectConnection);
    connect(m_queue, &RequestQueue::Idle, this, &DeviceSteps::SendNext, Qt::QueuedConnection);
}

void DeviceSteps::Read(ktr::Quantity quantity, int station, const QString& name, Done done) {
    Step step;
    step.done = std::move(done);
    step.read = ktr::PlanRead(quantity, 0, true, true, station);
    const auto bytes = step.read ? ktr::GetByteArrForHexString(step.read->text, " ") : std::nullopt;
    if (!bytes) {
        // A plan that gives no bytes still reports through the event loop, so done does not run
        // before Read has returned.
        StepEnd end;
        end.sent = false;
        QTimer::singleShot(0, this, [end, done = std::move(step.done)] { done(end); });
        return;
    }
    step.request.code = step.read->code;
    step.request.frame = ktr::CloseFrame(*bytes);
    step.request.read = step.read->row;
    step.request.name = name;
    step.request.completion = Request::Completion::ByLength;
    step.request.fillsFields = false;  // the main form's fields stay as the technician left them
    m_waiting.push_back(std::move(step));
    QTimer::singleShot(0, this, &DeviceSteps::SendNext);
}

void DeviceSteps::Write(const ktr::WritePlan& plan, const QString& name, Done done) {
    Step step;
    step.done = std::move(done);
    const auto bytes = ktr::GetByteArrForHexString(plan.text, " ");
    // OnExchangeEnded tells a write from a read by request.write, so a plan without a row cannot
    // go out as a write.
    if (!bytes || !plan.row) {
        StepEnd end;
        end.sent = false;
        QTimer::singleShot(0, this, [end, done = std::move(step.done)] { done(end); });
        return;
    }
    step.request.code = 0;
    step.request.frame = ktr::CloseFrame(*bytes);
    step.request.write = plan.row;
    step.request.name = name;
    step.request.completion = Request::Completion::ByLength;
    step.request.fillsFields = false;
    m_waiting.push_back(std::move(step));
    QTimer::singleShot(0, this, &DeviceSteps::SendNext);
}

// A request already handed to the queue is not withdrawn; with m_current empty its end is ignored.
// Raising the generation silences a result that Finish has scheduled but not yet delivered.
void DeviceSteps::Drop() {
    m_waiting.clear();
    m_current.reset();
    ++m_generation;
}

void DeviceSteps::SendNext() {
    // Timers, Idle and Finish may all call this for the same step; these guards make the surplus
    // calls do nothing.
    if (m_current || m_waiting.empty() || !m_queue) return;
    if (!m_queue->IsIdle()) return;  // Idle brings us back
    Step step = std::move(m_waiting.front());
    m_waiting.pop_front();
    std::uint64_t id = 0;
    const RequestQueue::Admission admission = m_queue->Enqueue(step.request, &id);
    if (admission != RequestQueue::Admission::Sent && admission != RequestQueue::Admission::Queued) {
        StepEnd end;
        end.outcome = ktr::Outcome::Cancelled;
        end.sent = false;
        // Finish takes the callback from m_current, so a refused step becomes current just to be
        // ended.
        m_current = std::move(step);
        Finish(end);
        return;
    }
    step.id = id;
    m_current = std::move(step);
}

void DeviceSteps::OnExchangeEnded(const Request& request, const ExchangeEnd& end) {
    if (!m_current) return;
    Step& step = *m_current;
    if (step.awaitingReadBack) {
        // The read the window's confirmation sent for this write: it names the write it checks.
        if (!request.readBackOf || request.readBackOf->frame != step.request.frame) return;
        StepEnd result;
        result.outcome = end.outcome;
        result.verified =
            end.outcome == ktr::Outcome::Good && ktr::CompareReadBack(step.request.frame, end.Frame()).kept;
        // NotKept is for a good reply whose contents differ from the write; a read-back that
        // failed on the line keeps its own outcome.
        if (end.outcome == ktr::Outcome::Good && !result.verified) result.outcome = ktr::Outcome::NotKept;
        Finish(result);
        return;
    }
    if (request.id != step.id) return;
    StepEnd result;
    result.outcome = end.outcome;
    if (step.request.write) {
        if (end.outcome == ktr::Outcome::Good) {
            // An echo does not show that the value was kept. The step stays current, which holds
            // back SendNext until the read-back ends.
            step.awaitingReadBack = true;  // the confirmation's read goes out next
            return;
        }
        Finish(result);
        return;
    }
    if (end.outcome == ktr::Outcome::Good && step.read) {
        const ktr::DecodedReply decoded = ktr::DecodeReply(step.read->code, end.Frame(), true);
        if (decoded.row == step.read->row) result.readings = decoded.readings;
        // A reply for another row leaves readings empty, so it ends as Mismatch just as a short
        // one does, such as seven readings where the row has eight channels.
        if (result.readings.size() != static_cast<std::size_t>(step.read->row->ChannelCount()))
            result.outcome = ktr::Outcome::Mismatch;
    }
    Finish(result);
}

// Needs m_current set. The step is cleared before its callback runs, so done may itself queue
// further steps. If the generation was 4 here and Drop makes it 5 before the timer fires, the
// callback is skipped.
void DeviceSteps::Finish(const StepEnd& end) {
    Done done = std::move(m_current->done);
    m_current.reset();
    // Not from inside the queue's own signal: the queue first finishes the exchange.
    QTimer::singleShot(0, this, [this, end, done = std::move(done), generation = m_generation] {
        if (generation != m_generation) return;
        if (done) done(end);
        SendNext();
    });
}

}  // namespace calwin
