#include "sync/cycle.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "database/outbox.hpp"
#include "database/register_index.hpp"
#include "database/register_writes.hpp"
#include "database/settings.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "records/cycle.hpp"
#include "runtime/guarded.hpp"
#include "runtime/log.hpp"
#include "runtime/publish.hpp"
#include "sync/engine_state.hpp"
#include "sync/excerpt.hpp"
#include "sync/heartbeat.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// One cycle after "syncing" has been published: whether its closing status, read from the
// database, has reached the page since, and the key to mask once it is known.
struct Cycle {
    const AppHandle& app;
    SyncStatus syncing;
    bool settled = false;
    std::string api_key;
    // The answer's competitor changes were stored without their terms, for want of room.
    bool index_found_no_room = false;

    Result<void> publish(SyncStatus status) {
        auto published = publish_sync_status(app, std::move(status));
        settled = published.has_value();
        return published;
    }

    // An error text as it may be recorded, published, logged, sent and returned. Each text is
    // made so once: the mask holds no key, but a cut text would be cut again.
    std::string message(std::string_view text) const { return excerpt(text, api_key, kMessageExcerptBytes); }
    // A copy of a body, or of the start of one of `total` bytes, for a log line or the detail.
    std::string body(std::string_view text, std::optional<std::size_t> total = std::nullopt) const {
        return excerpt(text, api_key, kBodyExcerptBytes, total);
    }
};

// Records the failure and publishes the status that the recording returns. An error of either
// ends the cycle with that error; nothing further is recorded or sent.
Result<void> record_failure(Cycle& cycle, db::Connection& conn, const std::string& message,
                            const std::optional<std::string>& detail) {
    auto status = record_sync_failure(conn, message, detail);
    QUILLONDA_TRY(status);
    return cycle.publish(std::move(*status));
}

Result<void> record_failure(Cycle& cycle, const std::string& message, const std::optional<std::string>& detail) {
    auto conn = open_db_connection(*cycle.app.state);
    QUILLONDA_TRY(conn);
    return record_failure(cycle, *conn, message, detail);
}

// Records the error with no detail and ends the cycle with it.
Result<void> end_with(Cycle& cycle, db::Connection& conn, std::string_view error) {
    const std::string message = cycle.message(error);
    QUILLONDA_TRY(record_failure(cycle, conn, message, std::nullopt));
    return fail(message);
}

Result<void> end_with(Cycle& cycle, std::string_view error) {
    auto conn = open_db_connection(*cycle.app.state);
    QUILLONDA_TRY(conn);
    return end_with(cycle, *conn, error);
}

bool is_success(int status) { return status >= 200 && status <= 299; }

// What the apply left out. A skipped registration is logged once for the life of the process:
// the portal sends it again with every later snapshot of its event.
void log_apply_report(const Cycle& cycle, const ApplyReport& report) {
    for (const auto& s : report.skipped) {
        const std::string pair = cat("number collision\n", s.device_id, '\n', s.local_seq, '\n', s.registration_id,
                                     '\n', s.holder_id);
        if (!cycle.app.state->logged_once.first_time(pair)) continue;
        log_warn(cycle.message(cat("Pulled registration ", s.registration_id, " skipped: registration ", s.holder_id,
                                   " holds number ", s.local_seq, " of device ", s.device_id)));
    }
    if (report.numbers_not_counted > 0) {
        log_warn(cat("Pulled registration numbers above ", kLargestCountedPulledLocalSeq,
                     " are not used for numbering: ", report.numbers_not_counted, " in this answer"));
    }
}

// Everything of a cycle after "syncing" has been published. Every error it ends with is a
// message as `Cycle::message` makes it, or a store's own text, which holds no key.
Result<void> exchange(Cycle& cycle, const CycleOptions& options) {
    const AppHandle& app = cycle.app;
    std::string event_id;
    std::string base_url;
    std::string request_body;
    std::string url;
    std::vector<std::int64_t> carried;
    {
        auto conn = open_db_connection(*app.state);
        QUILLONDA_TRY(conn);
        event_id = resolve_selected_event_id(*conn).value_or(std::string());

        auto config = read_portal_config(*conn);
        if (!config) return end_with(cycle, *conn, config.error());
        base_url = std::move(config->portal_base_url);
        cycle.api_key = std::move(config->api_key);
        if (base_url.empty() || cycle.api_key.empty()) {
            QUILLONDA_TRY(record_failure(cycle, *conn, kMissingSyncConfigMessage, std::nullopt));
            log_warn("Skipping sync cycle because device config is incomplete");
            return fail(kMissingSyncConfig);
        }

        std::vector<UnreadableItem> unreadable;
        auto request = collect_sync_request(*conn, &unreadable);
        if (!request) return end_with(cycle, *conn, request.error());
        for (const auto& item : unreadable) {
            log_warn(cat("Outbox item ", item.local_seq, " (", item.item_type,
                         ") marked failed: its payload is not JSON: ", cycle.message(item.error)));
        }
        if (options.refresh_competitors) request->since_competitor_version = 0;
        // The answer settles these items only; the collection has marked them sent.
        carried.reserve(request->pending_registrations.size());
        for (const auto& item : request->pending_registrations) carried.push_back(item.local_seq);
        request_body = encode_device_sync_cycle_request(*request);
        url = cat(base_url, "/api/sync/device-cycle");
    }  // no connection is held while the portal is waited for
    const std::string& api_key = cycle.api_key;
    const std::string shown_url = mask_api_key(url, api_key);
    const std::string shown_request = cycle.body(request_body);

    HttpClient client(options.timeouts);
    auto headers = build_portal_headers(api_key);
    if (!headers) return end_with(cycle, headers.error());

    auto answer = http_post(client, url, *headers, request_body);
    if (!answer) {
        const std::string message = cycle.message(answer.error());
        log_error(cat("Sync request failed before receiving a response: url=", shown_url, ", error=", message,
                      ", request_body=", shown_request));
        QUILLONDA_TRY(record_failure(cycle, message, std::nullopt));
        return fail(message);
    }

    if (!is_success(answer->status)) {
        // Only the start of an error answer is kept; the copy says how long it was.
        const std::string shown_response =
            answer->body ? cycle.body(*answer->body, answer->body_size)
                         : cycle.body(cat("<failed to read response body: ", answer->body.error(), ">"));
        const std::string status = status_text(answer->status);
        const std::string message = cat("Sync failed with status ", status);
        const std::string detail =
            cat("POST ", shown_url, "\n\nRequest body:\n", shown_request, "\n\nResponse body:\n", shown_response);
        QUILLONDA_TRY(record_failure(cycle, message, detail));
        send_heartbeat(client, base_url, api_key, event_id, "degraded", message);
        log_error(cat("Sync cycle failed with HTTP status ", status, ": url=", shown_url,
                      ", request_body=", shown_request, ", response_body=", shown_response));
        return fail(message);
    }

    if (!answer->body) return end_with(cycle, answer->body.error());
    auto response = decode_device_sync_cycle_response(*answer->body);
    if (!response) {
        const std::string shown_response = cycle.body(*answer->body);
        log_error(cat("Sync response JSON parse failed: url=", shown_url, ", error=", cycle.message(response.error()),
                      ", response_body=", shown_response));
        const std::string message = cycle.message(cat("JSON parse error: ", response.error()));
        const std::string detail = cat("POST ", shown_url, "\n\nResponse body:\n", shown_response);
        QUILLONDA_TRY(record_failure(cycle, message, detail));
        send_heartbeat(client, base_url, api_key, event_id, "degraded", message);
        return fail(message);
    }
    // The decoded answer is all the apply needs: the text is let go before it runs.
    answer->body = std::string();

    ApplyReport report;
    {
        auto conn = open_db_connection(*app.state);
        QUILLONDA_TRY(conn);
        auto applied = apply_sync_response(*conn, *response,
                                           ApplyOptions{.carried = std::move(carried),
                                                        .replace_competitors = options.refresh_competitors,
                                                        .mark = &app.state->long_write});
        if (!applied) {
            const std::string message = cycle.message(applied.error());
            QUILLONDA_TRY(record_failure(cycle, *conn, message, std::nullopt));
            conn = db::Connection();
            send_heartbeat(client, base_url, api_key, event_id, "degraded", message);
            return fail(message);
        }
        report = std::move(*applied);
        cycle.index_found_no_room = report.index_found_no_room;
        // Clears a selection whose event the answer removed; the id itself is not needed.
        if (auto recheck = resolve_selected_event_id(*conn); !recheck) return end_with(cycle, *conn, recheck.error());
        auto status = read_sync_status(*conn);
        if (!status) return end_with(cycle, *conn, status.error());
        QUILLONDA_TRY(cycle.publish(std::move(*status)));
    }
    log_apply_report(cycle, report);

    send_heartbeat(client, base_url, api_key, event_id, "online", std::nullopt);
    log_info(cat("Sync cycle completed: events=", response->events.size(),
                 ", event_snapshots=", response->event_snapshots.size(), ", rejected=", response->rejected.size()));
    return {};
}

// A failure that could not be recorded (database not openable or not writable) would leave the
// page showing "syncing" for as long as the store stays broken; it is shown from memory instead.
void settle_unrecorded_failure(Cycle& cycle, const std::string& error) {
    if (cycle.settled) return;
    SyncStatus offline = std::move(cycle.syncing);
    offline.status = "offline";
    offline.last_error = error;
    offline.last_error_detail = std::nullopt;
    (void)publish_sync_status(cycle.app, std::move(offline));
}

Result<void> run_locked_cycle(const AppHandle& app, const CycleOptions& options, bool& index_found_no_room) {
    log_info("Starting sync cycle");

    auto stored = refresh_sync_status(app);
    QUILLONDA_TRY(stored);
    Cycle cycle{.app = app, .syncing = std::move(*stored)};
    cycle.syncing.status = "syncing";
    QUILLONDA_TRY(publish_sync_status(app, cycle.syncing));

    auto result = exchange(cycle, options);
    index_found_no_room = cycle.index_found_no_room;
    if (!result) settle_unrecorded_failure(cycle, result.error());
    return result;
}

// A cycle that threw ends like any failed one: "offline" with the exception's text, recorded
// when the store lets it and shown from memory when not.
void record_thrown_failure(const AppHandle& app, const std::string& error) {
    auto recorded = run_guarded([&]() -> Result<void> {
        auto conn = open_db_connection(*app.state);
        QUILLONDA_TRY(conn);
        auto status = record_sync_failure(*conn, error, std::nullopt);
        QUILLONDA_TRY(status);
        return publish_sync_status(app, std::move(*status));
    });
    if (recorded) return;
    (void)run_guarded([&]() -> Result<void> {
        SyncStatus offline = app.state->sync_status.get().value_or(SyncStatus{});
        offline.status = "offline";
        offline.last_error = error;
        offline.last_error_detail = std::nullopt;
        return publish_sync_status(app, std::move(offline));
    });
}

void log_index_not_built(std::string_view error) {
    log_warn(cat("Competitor search index not built; searching without it: ", error));
}

// The register's index, built again on this thread when it is not in step, as a long write that
// the desk's other writes wait for. A failed build is not tried again at once: it would hold the
// write lock as long again, and on a disk with room for the desk's writes but not for the index
// it would fill the disk each time. The waits grow until the next start. An apply whose terms
// found no room counts as such a build.
void keep_register_index(const FifoLock::Guard& turn, const AppHandle& app, bool index_found_no_room) {
    IndexBuildTries& tries = sync_engine_state(turn, *app.state).index_builds;
    if (index_found_no_room) {
        tries.failed(IndexBuildTries::Clock::now());
        log_index_not_built(db::kDiskFull);
        return;
    }
    if (!tries.due(IndexBuildTries::Clock::now())) return;
    auto built = run_guarded([&]() -> Result<void> {
        auto conn = open_db_connection(*app.state);
        QUILLONDA_TRY(conn);
        // Looked at first without the write lock: most cycles find the index in step.
        auto in_step = register_index_in_step(*conn);
        QUILLONDA_TRY(in_step);
        if (*in_step) return {};
        return rebuild_register_index(*conn, &app.state->long_write);
    });
    if (built) {
        tries = {};
        return;
    }
    tries.failed(IndexBuildTries::Clock::now());
    log_index_not_built(built.error());
}

}  // namespace

Result<void> run_sync_cycle(const FifoLock::Guard& turn, const AppHandle& app, const CycleOptions& options,
                            const CycleAnswer& answer) {
    bool returned = false;
    bool index_found_no_room = false;
    auto result = run_guarded(
        [&] {
            auto ended = run_locked_cycle(app, options, index_found_no_room);
            returned = true;
            return ended;
        },
        kUnknownCycleFailure);
    if (!returned) record_thrown_failure(app, result.error());
    if (answer) (void)run_guarded([&]() -> Result<void> {
        answer(result);
        return {};
    });
    // Also after a cycle that ended early (no portal settings, no answer): a desk that cannot
    // sync still gets its index.
    keep_register_index(turn, app, index_found_no_room);
    return result;
}

Result<void> run_sync_cycle(const AppHandle& app, const CycleOptions& options) {
    auto turn = app.state->sync_lock.acquire();
    return run_sync_cycle(turn, app, options, {});
}

}  // namespace quillonda
