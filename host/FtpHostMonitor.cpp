// The live monitor: the one-second rows, idle time-outs, the detail panel, disconnect
// and ban.
#include "host/FtpHost.h"

#include <algorithm>
#include <unordered_map>

#include "host/LogRuns.h"
#include "host/Units.h"
#include "platform/PathMap.h"
#include "store/AddressLists.h"

namespace nubo {

namespace {
// Progress of a download, in 64 bits: position, size, percent, remaining seconds.
struct TProgress {
    int64_t Position = 0, Size = 0, Seconds = 1, Percent = 0, Remaining = 0;
    double Speed = 0; // bytes per second
};

// A time-out of the settings or the account file in milliseconds; one beyond the tick
// counter's range never ends, as it never did.
uint64_t TimeOutMs(int64_t seconds) {
    return uint64_t(std::clamp<int64_t>(seconds, 0, int64_t(1) << 33)) * 1000;
}

// An upload: what the file holds so far and the rate of this transfer; its size and
// what remains are not known.
TProgress UploadProgress(const TFtpCtrlSocket& c) {
    TProgress p;
    const int64_t received = c.DataChannel->ReadCount();
    p.Position = received + c.RestartOffset;
    p.Seconds = std::max<int64_t>(SecondsSince(c.XferStartTick), 1);
    p.Speed = double(received) / double(p.Seconds);
    return p;
}

TProgress DownloadProgress(const TFtpCtrlSocket& c) {
    TProgress p;
    p.Position = c.RestartOffset + c.TransferBytes;
    p.Size = SizeOrZero(c.TransferPath);
    p.Seconds = std::max<int64_t>(SecondsSince(c.XferStartTick), 1);
    p.Percent = p.Size > 0 ? p.Position * 100 / p.Size : 0;
    const int64_t perSecond = p.Position / p.Seconds;
    if (perSecond > 0) p.Remaining = std::max<int64_t>(p.Size / perSecond - p.Seconds, 0);
    p.Speed = double(c.TransferBytes) / double(p.Seconds);
    return p;
}
} // namespace

void TFtpHost::StartTimers() {
    timer_.OnTimer = [this] { TimerTimer(); };
    timerUpdown_.OnTimer = [this] { Timer_updownTimer(); };
    timer_.Start(1000);
    timerUpdown_.Start(1000);
}

TFtpCtrlSocket* TFtpHost::LiveClient(int connectionId) const {
    if (std::find(liveClients_.begin(), liveClients_.end(), connectionId) == liveClients_.end()) return nullptr;
    return server_.ConnectionById(connectionId);
}

// A connection that has not logged in within the time-out is closed, so that silent
// connections cannot hold the table.
void TFtpHost::CloseSlowLogins() {
    if (settings_.LoginTimeOut <= 0) return;
    const uint64_t limit = TimeOutMs(settings_.LoginTimeOut);
    if (!loginsDue_.Due(limit)) return;
    loginsDue_.Restart(limit);
    for (int i = 0; i < server_.ConnectionCount(); ++i) {
        TFtpCtrlSocket* c = server_.Connection(i);
        if (c->LoggedIn || c->State() != wsConnected || !loginsDue_.Expired(c->GreetingTick, limit)) continue;
        SendNow(*c, "421 Login time-out, closing control connection.");
        c->CloseLater();
        WriteLog(lpConnect, ClientLine(*c, lang_.LangText(sTimeOutDisc) + " " + AddressArg(*c)));
    }
}

void TFtpHost::TimerTimer() {
    CloseSlowLogins();
    if (loginGuard_.Sweep() && view_) view_->BansChanged();
    const TUserFile users = RoundUsers();
    const bool rows = MonitorShown();
    currentUsers_.clear();
    if (rows || IdleWalkDue(users)) WalkSessions(users, rows);
    if (view_) view_->MonitorRefreshed();
}

// Between walks a session's time-out comes no sooner than the last walk saw it (activity
// only puts it off), unless its account's Time-Out changed; a login asks for a walk itself.
bool TFtpHost::IdleWalkDue(const TUserFile& users) const {
    if (idleDue_.Due()) return true;
    for (const auto& [account, timeOut] : idleTimeOuts_)
        if (users.TimeOut(account) != timeOut) return true;
    return false;
}

void TFtpHost::WalkSessions(const TUserFile& users, bool rows) {
    // Once a walk, not once a session: every text lookup asks about the language file.
    const std::string down = lang_.LangText(sDown), up = lang_.LangText(sUP), none = lang_.LangText(sNoTrans);
    idleDue_.Restart();
    idleTimeOuts_.clear();
    for (int id : liveClients_) {
        TFtpCtrlSocket* c = server_.ConnectionById(id);
        if (!c) continue;
        const bool transfer = c->RetrInProgress || c->StorInProgress;
        auto known = idleTimeOuts_.find(c->UserName);
        if (known == idleTimeOuts_.end()) known = idleTimeOuts_.emplace(c->UserName, users.TimeOut(c->UserName)).first;
        const int64_t timeOut = known->second;
        // Idle for more than the account's minutes; a negative Time-Out closes at once.
        if (timeOut != 0 &&
            (timeOut < 0 ||
             idleDue_.Expired(c->ActivityTick, TimeOutMs(std::min(timeOut, int64_t(1) << 33) * 60 + 1)))) {
            c->CloseLater();
            WriteLog(lpConnect, ConnectionPrefix(id) + lang_.LangText(sTimeOutDisc) + " " +
                                    LogRun(kLogUser, UpperCase(c->UserName)));
        }
        if (!rows) continue;
        TConnectionRow row;
        row.ConnectionId = id;
        row.User = c->UserName;
        row.Status = c->RetrInProgress ? down : c->StorInProgress ? up : none;
        row.ConnectSeconds = SecondsSince(c->GreetingTick);
        row.IdleSeconds = transfer ? -1 : SecondsSince(c->ActivityTick);
        row.Address = c->PeerAddr();
        row.Ratio = "1:1";
        // The account's totals are kept in KB.
        row.TotalUp = c->TotalUpload * 1024;
        row.TotalDown = c->TotalDownload * 1024;
        if (const TTlsStage* tls = c->Tls()) row.Encryption = tls->Description();
        currentUsers_.push_back(std::move(row));
    }
}

void TFtpHost::Timer_updownTimer() {
    currentTransfers_.clear();
    if (!MonitorShown()) return;
    for (int id : liveClients_) {
        TFtpCtrlSocket* c = server_.ConnectionById(id);
        if (!c || !(c->RetrInProgress || c->StorInProgress)) continue;
        TTransferRow row;
        row.ConnectionId = id;
        row.File = DisplayPath(c->TransferPath);
        if (c->RetrInProgress) {
            const TProgress p = DownloadProgress(*c);
            row.Status = lang_.LangText(sDown);
            row.Seconds = p.Seconds;
            row.Remaining = p.Remaining;
            row.Position = p.Position;
            row.Size = p.Size;
            row.BytesPerSecond = p.Speed;
        } else {
            const TProgress p = UploadProgress(*c);
            row.Upload = true;
            row.Status = lang_.LangText(sUP);
            row.Seconds = p.Seconds;
            row.Position = p.Position;
            row.BytesPerSecond = p.Speed;
        }
        currentTransfers_.push_back(std::move(row));
    }
    if (view_) view_->MonitorRefreshed();
}

TClientDetail TFtpHost::IdleDetail(const TLangTexts& lang) {
    TClientDetail d;
    d.UserName = lang.LangText(sNoID);
    d.Time = d.Idle = d.Seconds = FormatDuration(0);
    d.Speed = FormatSpeed(0);
    d.Down = d.DownSize = d.TotalUp = d.TotalDown = FormatSize(0);
    d.Status = lang.LangText(sNoTrans);
    d.File = lang.LangText(sNoFile);
    return d;
}

TClientDetail TFtpHost::ShowSelectedUser(int connectionId) const {
    TClientDetail d = IdleDetail(lang_);
    TFtpCtrlSocket* c = LiveClient(connectionId);
    if (!c) return d;
    d.Time = FormatDuration(SecondsSince(c->GreetingTick));
    d.UserName = c->UserName;
    d.File = c->TransferPath.empty() ? lang_.LangText(sNoFile) : DisplayPath(c->TransferPath);
    // The account's totals are kept in KB.
    d.TotalDown = FormatSize(c->TotalDownload * 1024);
    d.TotalUp = FormatSize(c->TotalUpload * 1024);
    d.Idle = FormatDuration(SecondsSince(c->ActivityTick));
    if (c->RetrInProgress) {
        const TProgress p = DownloadProgress(*c);
        d.Status = lang_.LangText(sDown);
        d.Down = FormatSize(p.Position);
        d.DownSize = FormatSize(p.Size);
        d.Seconds = FormatDuration(p.Seconds);
        d.Percent = int(std::clamp<int64_t>(p.Percent, 0, 100));
        d.Speed = FormatSpeed(p.Speed);
    } else if (c->StorInProgress) {
        const TProgress p = UploadProgress(*c);
        d.Status = lang_.LangText(sUP);
        d.Down = FormatSize(p.Position);
        d.Seconds = FormatDuration(p.Seconds);
        d.DownSize = "-";
        d.Percent = -1;
        d.Speed = FormatSpeed(p.Speed);
    }
    return d;
}

bool TFtpHost::Disconnect(int connectionId) {
    TFtpCtrlSocket* c = LiveClient(connectionId);
    if (!c) return false;
    c->CloseLater();
    return true;
}

int TFtpHost::Ban(int connectionId) {
    TFtpCtrlSocket* c = LiveClient(connectionId);
    if (!c) return 0;
    const std::string address = c->PeerAddr();
    TSettingsFile config = ConfigFile();
    AppendDeny(config.Ini(), address);
    // Every session from the address goes, not only the selected one.
    int closed = 0;
    for (int i = 0; i < server_.ConnectionCount(); ++i) {
        TFtpCtrlSocket* other = server_.Connection(i);
        if (other->State() == wsClosed || other->PeerAddr() != address) continue;
        other->CloseLater();
        ++closed;
    }
    WriteLog(lpConnect, LogRun(kLogAddress, address) +
                            LogRun(kLogText, " added to the deny list; " + std::to_string(closed) +
                                                 (closed == 1 ? " session" : " sessions") + " disconnected."));
    return closed;
}

} // namespace nubo
