/*
 * Runs the FTP engine's server side. It listens on the main port and, when a TLS context and a
 * port are set, on an implicit-TLS port. Each accepted socket becomes a TFtpCtrlSocket owned by
 * clients_ and indexed by id in clientsById_. Each command line is matched against the registered
 * table, or answered first by the host's OnClientCommand. Closing, data-channel and send events
 * are posted back through the loop as messages. Each message is checked against the client list,
 * the connection id and the data session, so a late message never reaches a freed or reused
 * connection.
 */
#include "engine/FtpServer.h"

#include <algorithm>

namespace nubo {

namespace {
// The server's own listener asks for the largest backlog the system grants, so that
// a burst of connecting clients is never dropped by the kernel.
constexpr int kServerBacklog = 65535;
} // namespace

// alive_ goes with every message PostMsg hands to loop_.Post, tying the posted calls to this
// server object.
TFtpServer::TFtpServer(TEventLoop& loop)
    : loop_(loop), alive_(std::make_shared<char>(0)), acceptRetry_(loop), passiveSweep_(loop) {
    listener_ = std::make_unique<TWSocket>(loop);
    listener_->Name = "ServerWSocket";
    // Exceptions raised in the listener's background work go to ReportError under this label
    // instead of escaping.
    ReportBackground(*listener_, "listener");
    implicitListener_ = std::make_unique<TWSocket>(loop);
    implicitListener_->Name = "ImplicitTlsWSocket";
    ReportBackground(*implicitListener_, "implicit TLS listener");
    // The default factory for accepted connections. ServerSessionAvailable calls it once per
    // accepted socket, so a replacement can supply a derived control socket.
    ConnectionClass = [](TFtpServer& s) { return std::make_unique<TFtpCtrlSocket>(s.Loop()); };

    // The command table, with the syntax line HELP gives for each command.
    struct TBuiltIn {
        const char* Keyword;
        TFtpSrvCommandProc Proc;
        const char* Syntax;
    };
    // Dispatch searches this table in registration order, so the first matching keyword wins.
    // Several keywords share a handler (XMKD with MKD, MFMT with MDTM, the X digest family). OVER
    // has no syntax: it is the line that replaces a command line too long for the receive buffer.
    const TBuiltIn table[] = {
        {"PORT", &TFtpServer::CommandPORT, "PORT <sp> h1,h2,h3,h4,p1,p2"},
        {"STOR", &TFtpServer::CommandSTOR, "STOR <sp> file-name"},
        {"RETR", &TFtpServer::CommandRETR, "RETR <sp> file-name"},
        {"CWD", &TFtpServer::CommandCWD, "CWD <sp> folder-name"},
        {"XPWD", &TFtpServer::CommandXPWD, "XPWD (print the working folder)"},
        {"PWD", &TFtpServer::CommandPWD, "PWD (print the working folder)"},
        {"USER", &TFtpServer::CommandUSER, "USER <sp> user-name"},
        {"PASS", &TFtpServer::CommandPASS, "PASS <sp> password"},
        {"LIST", &TFtpServer::CommandLIST, "LIST [<sp> path]"},
        {"NLST", &TFtpServer::CommandNLST, "NLST [<sp> path]"},
        {"TYPE", &TFtpServer::CommandTYPE, "TYPE <sp> A | A N | I"},
        {"SYST", &TFtpServer::CommandSYST, "SYST (the system type)"},
        {"QUIT", &TFtpServer::CommandQUIT, "QUIT (end the session)"},
        {"DELE", &TFtpServer::CommandDELE, "DELE <sp> file-name"},
        {"SIZE", &TFtpServer::CommandSIZE, "SIZE <sp> file-name"},
        {"REST", &TFtpServer::CommandREST, "REST <sp> offset"},
        {"RNFR", &TFtpServer::CommandRNFR, "RNFR <sp> file-name"},
        {"RNTO", &TFtpServer::CommandRNTO, "RNTO <sp> file-name"},
        {"MKD", &TFtpServer::CommandMKD, "MKD <sp> folder-name"},
        {"RMD", &TFtpServer::CommandRMD, "RMD <sp> folder-name"},
        {"ABOR", &TFtpServer::CommandABOR, "ABOR (abort the transfer)"},
        {"PASV", &TFtpServer::CommandPASV, "PASV (enter passive mode, IPv4)"},
        {"EPSV", &TFtpServer::CommandEPSV, "EPSV [<sp> 1 | 2 | ALL]"},
        {"EPRT", &TFtpServer::CommandEPRT, "EPRT <sp> |family|address|port|"},
        {"NOOP", &TFtpServer::CommandNOOP, "NOOP"},
        {"CDUP", &TFtpServer::CommandCDUP, "CDUP (go to the parent folder)"},
        {"APPE", &TFtpServer::CommandAPPE, "APPE <sp> file-name"},
        {"STRU", &TFtpServer::CommandSTRU, "STRU <sp> F"},
        {"XMKD", &TFtpServer::CommandMKD, "XMKD <sp> folder-name"},
        {"XRMD", &TFtpServer::CommandRMD, "XRMD <sp> folder-name"},
        {"MDTM", &TFtpServer::CommandMDTM, "MDTM [<sp> YYYYMMDDHHMMSS[+-TZ]] <sp> file-name"},
        {"MODE", &TFtpServer::CommandMODE, "MODE <sp> S"},
        {"OVER", &TFtpServer::CommandOVER, ""},
        {"STOU", &TFtpServer::CommandSTOU, "STOU [<sp> file-name]"},
        {"FEAT", &TFtpServer::CommandFEAT, "FEAT (list the extensions)"},
        {"MLST", &TFtpServer::CommandMLST, "MLST [<sp> path]"},
        {"MLSD", &TFtpServer::CommandMLSD, "MLSD [<sp> folder-name]"},
        {"MFMT", &TFtpServer::CommandMDTM, "MFMT <sp> YYYYMMDDHHMMSS <sp> file-name"},
        {"MD5", &TFtpServer::CommandMD5, "MD5 <sp> file-name"},
        {"AUTH", &TFtpServer::CommandAUTH, "AUTH <sp> TLS"},
        {"PBSZ", &TFtpServer::CommandPBSZ, "PBSZ <sp> 0"},
        {"PROT", &TFtpServer::CommandPROT, "PROT <sp> C | P"},
        {"CCC", &TFtpServer::CommandCCC, "CCC (refused: the control connection stays encrypted)"},
        {"OPTS", &TFtpServer::CommandOPTS, "OPTS <sp> UTF8 ON | UTF8 OFF | HASH [<sp> SHA-256 | SHA-1 | MD5 | CRC32]"},
        {"HELP", &TFtpServer::CommandHELP, "HELP [<sp> command]"},
        {"HASH", &TFtpServer::CommandHASH, "HASH <sp> file-name"},
        {"XSHA256", &TFtpServer::CommandXDIGEST, "XSHA256 <sp> file-name"},
        {"XSHA1", &TFtpServer::CommandXDIGEST, "XSHA1 <sp> file-name"},
        {"XMD5", &TFtpServer::CommandXDIGEST, "XMD5 <sp> file-name"},
        {"XCRC", &TFtpServer::CommandXDIGEST, "XCRC <sp> file-name"},
    };
    // Registration throws once kMaxCommands entries exist, so the table plus any commands
    // registered later must fit that limit.
    for (const TBuiltIn& c : table) RegisterCommand(c.Keyword, c.Proc, c.Syntax);
}

// destroying_ is set first because closing the listeners changes their state, and
// ServerChangeState must not call OnStop on a half-destroyed server. The id map is cleared before
// the owning list, so it never holds pointers to freed connections.
TFtpServer::~TFtpServer() {
    destroying_ = true;
    clientsById_.clear();
    clients_.clear();
    listener_.reset();
    implicitListener_.reset();
}

void TFtpServer::RegisterCommand(const std::string& keyword, TFtpSrvCommandProc proc, const std::string& syntax) {
    // Equivalent to commandCount_ >= kMaxCommands: commands_ is a fixed array and the next slot
    // would be out of range.
    if (commandCount_ > kMaxCommands - 1) throw FtpServerException("Too many command");
    commands_[size_t(commandCount_++)] = {keyword, proc, syntax};
}

// An index outside 0..ConnectionCount()-1 gives nullptr rather than failing. Indexes shift when a
// client is removed.
TFtpCtrlSocket* TFtpServer::Connection(int index) const {
    if (index < 0 || index >= ConnectionCount()) return nullptr;
    return clients_[size_t(index)].get();
}

// Gives nullptr for an id that was never given or whose connection is already removed.
TFtpCtrlSocket* TFtpServer::ConnectionById(int id) const {
    const auto it = clientsById_.find(id);
    return it == clientsById_.end() ? nullptr : it->second;
}

// --- start and stop ---------------------------------------------------------

void TFtpServer::Start() {
    // Start does nothing while already listening, so calling it twice is harmless.
    if (listener_->State() == wsListening) return;
    listener_->SetPort(Port);
    listener_->SetProto("tcp");
    listener_->SetAddr(ListenAddr());
    listener_->ListenBacklog = kServerBacklog;
    // Connections closed by the server wait on this port for a while; a restart must
    // still be able to listen on it (one listener per port stays guaranteed).
    listener_->ListenReuseAddr = true;
    listener_->OnSessionAvailable = [this](TCustomWSocket&, uint16_t err) { ServerSessionAvailable(*listener_, err); };
    listener_->OnChangeState = [this](TCustomWSocket&, TSocketState, TSocketState s) { ServerChangeState(s); };
    listener_->ComponentOptions = wsoNoReceiveLoop;
    // TCustomWSocket::ReserveSpareDescriptor is called just before the first listener opens.
    TCustomWSocket::ReserveSpareDescriptor();
    // A failure here propagates to the caller, unlike the implicit-TLS listener below.
    listener_->Listen();
    // Started after the main listener, so its failure never stops the main port from listening.
    StartImplicitTls();
    passiveSweep_.OnTimer = [this] { SweepPassive(); };
    // The passive sweep runs by timer, with a 1000 interval, while the server is started.
    passiveSweep_.Start(1000);
}

// Every address: the IPv6 wildcard takes IPv4 clients too, where the system has IPv6.
std::string TFtpServer::ListenAddr() const {
    // A configured Addr always wins over the wildcard.
    if (!Addr.empty()) return Addr;
    return SystemHasIpv6() ? "::" : "0.0.0.0";
}

// The second port, where TLS begins with the first byte. Its failure costs only itself.
void TFtpServer::StartImplicitTls() {
    // Without a TLS context, or with an empty port or "0", no second listener opens and nothing is
    // reported.
    if (!TlsContext || ImplicitTlsPort.empty() || ImplicitTlsPort == "0") return;
    TWSocket& l = *implicitListener_;
    try {
        l.SetPort(ImplicitTlsPort);
        l.SetProto("tcp");
        l.SetAddr(ListenAddr());
        l.ListenBacklog = kServerBacklog;
        l.ListenReuseAddr = true;
        l.ComponentOptions = wsoNoReceiveLoop;
        l.OnSessionAvailable = [this](TCustomWSocket&, uint16_t err) {
            ServerSessionAvailable(*implicitListener_, err);
        };
        l.Listen();
    } catch (const std::exception& e) {
        // Reported, not rethrown: the main listener keeps running.
        ReportError("implicit TLS listener on port " + ImplicitTlsPort, e.what());
    }
}

// The timers stop first so that a pending accept retry cannot resume a listener that is being
// closed. Connected clients stay; DropAllClients removes them.
void TFtpServer::Stop() {
    passiveSweep_.Stop();
    acceptRetry_.Stop();
    implicitListener_->Close();
    listener_->Close();
}

void TFtpServer::ServerChangeState(TSocketState newState) {
    if (destroying_) return;
    // OnStart and OnStop fire only for the main listener, since only its OnChangeState is set.
    if (newState == wsListening && OnStart) OnStart(*this);
    if (newState == wsClosed && OnStop) OnStop(*this);
}

void TFtpServer::SetPasvPortRangeStart(int v) {
    // Range is checked before the no-change test, so an invalid value throws even if nothing would
    // change.
    if (v < 0 || v > 65535) throw ERangeError("Invalid PasvPortRangeStart " + std::to_string(v) + ".");
    if (v == pasvStart_) return;
    // pasvInUse_ flags are kept relative to the range start, so moving the start while any port is
    // held would point flags at the wrong ports.
    if (std::any_of(pasvInUse_.begin(), pasvInUse_.end(), [](uint8_t f) { return f != 0; }))
        throw FtpServerException("Unable to change PasvPortRangeStart when port is in use.");
    pasvStart_ = v;
}

void TFtpServer::SetPasvPortRangeSize(int v) {
    // The range size is pasvInUse_.size().
    if (v < 0 || v > 65535) throw ERangeError("Invalid PasvPortRangeSize " + std::to_string(v) + ".");
    if (v == PasvPortRangeSize()) return;
    // Shrinking is allowed only when every slot that would be cut off is free. For example, 100 to
    // 50 needs slots 50..99 free.
    for (size_t i = size_t(v); i < pasvInUse_.size(); ++i)
        if (pasvInUse_[i]) throw FtpServerException("Unable to change PasvPortRangeSize when port is in use.");
    // Slots added by growing start free (0).
    pasvInUse_.resize(size_t(v), 0);
}

// --- accepting --------------------------------------------------------------

// A client the server cannot take still gets an answer, and the listener stays: the
// first failure is reported once, and the end of the episode too.
void TFtpServer::AcceptFailed(TWSocket& listener) {
    // acceptTrouble_ makes OnAcceptTrouble fire only once per run of failures. The next successful
    // accept reports the end with error 0.
    if (!acceptTrouble_) {
        acceptTrouble_ = true;
        if (OnAcceptTrouble) OnAcceptTrouble(*this, listener.LastError);
    }
    // When the pending connection could be refused with a 421 line, the listener keeps going at
    // once.
    if (listener.RefusePending("421 Too many users connected.\r\n")) return;
    // Nothing could be taken, not even to refuse it: the listener rests a moment so that
    // a connection it cannot take does not spin the loop. The timer holds its
    // descriptor already.
    listener.Pause();
    // The timer's handler stops itself, so the listener resumes once, 100 later.
    acceptRetry_.OnTimer = [this, &listener] {
        acceptRetry_.Stop();
        listener.Resume();
    };
    acceptRetry_.Start(100);
}

void TFtpServer::ServerSessionAvailable(TWSocket& listener, uint16_t err) {
    // A nonzero error from the socket layer is thrown as FtpServerException rather than accepted.
    if (err != 0) throw FtpServerException("Session available error #" + std::to_string(err));
    TUniqueFd fd;
    std::string peer;
    try {
        fd = listener.Accept(&peer);
    } catch (const ESocketException&) {
        AcceptFailed(listener);
        return;
    }
    // An empty handle means nothing was taken: no id is used and no client is made.
    if (!fd) return;
    if (acceptTrouble_) {
        acceptTrouble_ = false;
        if (OnAcceptTrouble) OnAcceptTrouble(*this, 0);
    }

    // Ids only grow, so an id is not reused while the counter lasts. The third connection gets id
    // 3 and names ending in "3".
    ++connectionCounter_;
    clients_.push_back(ConnectionClass(*this));
    TFtpCtrlSocket& client = *clients_.back();
    client.Name = "ClientWSocket" + std::to_string(connectionCounter_);
    client.DataChannel->Name = "DataWSocket" + std::to_string(connectionCounter_);
    client.ConnectionId = connectionCounter_;
    // The client is listed before any step that can fail, so every later path out removes it
    // through MsgClientClosed.
    clientsById_[client.ConnectionId] = &client;
    ReportBackground(client, "control connection");
    ReportBackground(*client.DataChannel, "data connection");
    client.Banner = Banner;
    try {
        // On failure the already-listed client is removed through the posted close message, which
        // still runs OnClientDisconnect although OnClientConnect never ran.
        client.AssignHandle(std::move(fd), std::move(peer));
    } catch (const ESocketException&) {
        PostMsg(MsgClientClosed, client);
        return;
    }
    if (&listener == implicitListener_.get()) {
        // Everything on this port is encrypted, its data connections too.
        SecureControl(client);
        // On the implicit port, data connections are protected from the start without PBSZ or PROT
        // from the client.
        client.PbszSet = client.ProtectData = true;
    }
    client.OnCommand = [this](TFtpCtrlSocket& c, const char* buf, int len) { ClientCommand(c, buf, len); };
    // Closing is posted rather than done here: the socket is still inside its own handler, and
    // RemoveClient frees it.
    client.OnSessionClosed = [this](TCustomWSocket& s, uint16_t) {
        PostMsg(MsgClientClosed, static_cast<TFtpCtrlSocket&>(s));
    };
    client.OnDataSent = [this](TCustomWSocket& s, uint16_t) { ClientDataSent(static_cast<TFtpCtrlSocket&>(s)); };

    // Pointer and id are kept because the connect handler may close the client; IsListed then
    // tells whether it still exists.
    TFtpCtrlSocket* self = &client;
    const int id = client.ConnectionId;
    try {
        if (OnClientConnect) OnClientConnect(*this, client, 0);
    } catch (...) {
        // A failing host handler costs this connection only, never the listener.
        ReportCaught("connect handler");
        if (IsListed(self, id)) client.Close();
        return;
    }
    // Nothing more is sent when the handler removed or disconnected the client.
    if (!IsListed(self, id) || client.State() != wsConnected) return;
    // The count already includes this client. With MaxClients 10, the eleventh connection gets the
    // 421 line as its greeting and is closed; 0 means no limit.
    if (MaxClients > 0 && MaxClients < ConnectionCount()) {
        client.Banner = "421 Too many users connected.";
        client.SendGreeting();
        client.Close();
    } else {
        client.SendGreeting();
    }
}

// The pointer is compared first, since a freed connection's address may be reused by a new one. A
// negative id skips the id check.
bool TFtpServer::IsListed(TFtpCtrlSocket* client, int id) const {
    for (const auto& c : clients_)
        if (c.get() == client) return id < 0 || c->ConnectionId == id;
    return false;
}

// --- dispatch ---------------------------------------------------------------

void TFtpServer::ClientCommand(TFtpCtrlSocket& Client, const char* buf, int len) {
    try {
        TFtpString keyword, params, answer;
        SplitCommandLine(buf, len, keyword, params);
        // Any argument but an account name or a password may be a name: it is read here,
        // once, before any rule or event sees it. The login's two are compared as sent.
        if (!keyword.empty() && keyword != "USER" && keyword != "PASS" && NameToUtf8(params) &&
            !std::exchange(Client.NamesFromCp949, true) && OnNamesFromCp949)
            OnNamesFromCp949(*this, Client);
        // A non-empty answer from the host replaces the built-in handling entirely.
        if (OnClientCommand) OnClientCommand(*this, Client, keyword, params, answer);
        if (!answer.empty()) {
            SendReply(Client, answer);
            return;
        }
        // An empty keyword is reported with the parameters text in the 500 line.
        if (keyword.empty()) {
            SendReply(Client, Fmt("500 '%s': command not understood.", params));
            return;
        }
        for (int i = 0; i < commandCount_; ++i) {
            if (commands_[size_t(i)].Keyword == keyword) {
                (this->*commands_[size_t(i)].Proc)(Client, keyword, params, answer);
                // A handler that held commands replies itself later; sending answer now would put
                // replies out of order.
                if (!Client.CommandsHeld()) SendReply(Client, answer); // else the holder replies later
                // The AUTH reply has just gone out in plain text; TLS starts only after it, so the
                // client reads the reply before the handshake.
                if (std::exchange(Client.TlsAfterReply, false)) SecureControl(Client);
                return;
            }
        }
        SendReply(Client, Fmt("500 '%s': command not understood.", keyword));
    } catch (const std::exception& e) {
        SendReply(Client, std::string("501 ") + e.what());
    }
}

void TFtpServer::SendReply(TFtpCtrlSocket& Client, TFtpString Answer) {
    try {
        // The host's handler runs before the reply is sent.
        if (OnAnswerToClient) OnAnswerToClient(*this, Client, Answer);
        Client.SendAnswer(Answer);
    } catch (const ESocketException&) {
        // The connection is going: the reply is lost, and its own close reports the rest.
    } catch (...) {
        ReportCaught("reply");
    }
}

// Must be called inside a catch block: it rethrows the exception being handled to read its
// message. Since it is noexcept, calling it with no exception in flight terminates the program.
void TFtpServer::ReportCaught(const char* where) noexcept {
    std::string what = "unknown error";
    try {
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    ReportError(where, what);
}

void TFtpServer::ReportError(const std::string& where, const std::string& what) noexcept {
    try {
        if (OnCaughtError) OnCaughtError(*this, where, what);
    } catch (...) {
        // The report itself failed; nothing is left to tell it to.
    }
}

void TFtpServer::ReportBackground(TCustomWSocket& socket, const char* where) {
    // where is captured as a pointer, so it must outlive the socket; every caller passes a string
    // literal.
    socket.OnBgException = [this, where](TCustomWSocket&, const std::exception& e, bool&) {
        ReportError(where, e.what());
    };
}

bool TFtpServer::CheckLoggedIn(TFtpCtrlSocket& Client, TFtpString& Answer) {
    // Only ftpcReady counts as logged in. Any earlier state leaves the 530 line in Answer and
    // returns false.
    if (Client.FtpState == ftpcReady) return true;
    Answer = "530 Please login with USER and PASS.";
    return false;
}

bool TFtpServer::Validate(const TFtpSrvValidateXferEvent& ev, TFtpCtrlSocket& Client, TFtpString& FilePath) {
    bool allowed = true;
    // With no handler a transfer is allowed. The handler gets FilePath as an argument and may
    // clear allowed.
    if (ev) ev(*this, Client, FilePath, allowed);
    return allowed;
}

// --- private messages -------------------------------------------------------

void TFtpServer::PostMsg(TFtpSrvMessage msg, TFtpCtrlSocket& Client) {
    TFtpCtrlSocket* c = &Client;
    // MsgStartSend carries id 0. HandleMessage then matches it by pointer only (id -1).
    const int id = msg == MsgStartSend ? 0 : Client.ConnectionId;
    // The data session is taken at post time, so HandleMessage can tell whether the channel has
    // been restarted meanwhile.
    const uint32_t session = Client.DataSession;
    loop_.Post(alive_, [this, msg, id, session, c] { HandleMessage(msg, id, session, c); });
}

void TFtpServer::HandleMessage(TFtpSrvMessage msg, int id, uint32_t dataSession, TFtpCtrlSocket* client) {
    // A message that outlived its connection, or whose number now belongs to another
    // connection, does nothing. The start-send message carries no number, but it is
    // still checked against the list so that it can never reach a freed connection.
    if (!IsListed(client, msg == MsgStartSend ? -1 : id)) return;
    // A message for the data channel does nothing once the channel has moved on: it
    // would end the next listener or transfer of the same client.
    const bool forChannel = msg == MsgAbortData || msg == MsgCloseData || msg == MsgLinkLost;
    if (forChannel && client->DataSession != dataSession) return;
    switch (msg) {
    case MsgCloseRequest:
        // If output is still queued, the close waits: ClientDataSent posts the request again once
        // the data is sent.
        if (client->AllSent())
            client->Close();
        else
            client->CloseWhenSent = true;
        break;
    case MsgClientClosed: RemoveClient(client); break;
    case MsgAbortData: AbortData(*client); break;
    case MsgCloseData: CloseData(*client); break;
    case MsgStartSend: StartSend(*client); break;
    case MsgLinkLost: LinkLost(*client); break;
    }
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& Client) {
    // Only a pending close-when-sent posts anything. The flag is cleared first so the request is
    // posted once.
    if (!Client.CloseWhenSent) return;
    Client.CloseWhenSent = false;
    PostMsg(MsgCloseRequest, Client);
}

void TFtpServer::RemoveClient(TFtpCtrlSocket* client) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c.get() == client; });
    // Removing twice is harmless: the second call finds nothing.
    if (it == clients_.end()) return;
    // The client is taken out of both lookups before any handler runs, so Connection and
    // ConnectionById no longer find it during its own teardown.
    std::unique_ptr<TFtpCtrlSocket> owned = std::move(*it);
    clients_.erase(it);
    clientsById_.erase(owned->ConnectionId);
    // The object is freed when `owned` goes out of scope, whatever the steps raise.
    try {
        TWSocket& data = *owned->DataChannel;
        // An open transfer is ended through the data socket's own close handler, with WSAENOTCONN
        // as the error.
        if (owned->DataOpen && data.OnSessionClosed) data.OnSessionClosed(data, WSAENOTCONN);
    } catch (...) {
        ReportCaught("end of a transfer at disconnection");
    }
    // Each step has its own catch, so a failing step never skips the passive port's release or the
    // disconnect event.
    try {
        FreePasvPort(*owned);
    } catch (...) {
        ReportCaught("passive port at disconnection");
    }
    try {
        if (OnClientDisconnect) OnClientDisconnect(*this, *owned, 0);
    } catch (...) {
        ReportCaught("disconnect handler");
    }
}

// Each RemoveClient erases the front entry, so the loop ends even if handlers throw inside it.
void TFtpServer::DropAllClients() {
    while (!clients_.empty()) RemoveClient(clients_.front().get());
}

// --- paths ------------------------------------------------------------------

std::string TFtpServer::ResolveFilePath(TFtpCtrlSocket& Client, const std::string& Directory,
                                        const std::string& FileName) {
    std::string f = StripLeadingBackslash(ToLocalSeparators(FileName));
    std::string newName;
    // A non-empty path from the host's OnBuildFilePath is used as it stands, with none of the
    // rules below.
    if (OnBuildFilePath) OnBuildFilePath(*this, Client, Directory, f, newName);
    if (!newName.empty()) return newName;
    if (IsUNC(f)) return f;
    // A rooted name is taken under the home folder minus its trailing backslash. With home
    // "C:\FTP\bob\", "\docs\a.txt" becomes "C:\FTP\bob\docs\a.txt"; an empty home leaves the name
    // unchanged.
    if (!f.empty() && f[0] == '\\') {
        const std::string& home = Client.HomePath;
        return home.substr(0, home.empty() ? 0 : home.size() - 1) + f;
    }
    std::string drive, rest;
    // A name with a drive, such as "d:x.txt", gives drive "D:" and rest "x.txt". Otherwise the
    // drive comes from Directory.
    if (f.size() >= 2 && f[1] == ':') {
        drive = UpperCase(f.substr(0, 2));
        rest = f.substr(2);
    } else {
        drive = Directory.substr(0, 2);
        rest = f;
    }
    if (!rest.empty() && rest[0] == '\\') return drive + rest;
    // A relative name on a drive other than Directory's has no folder to resolve against, so it
    // throws. With Directory "C:\TEMP\", "a.txt" gives "C:\TEMP\a.txt".
    if (drive != Directory.substr(0, 2)) throw FtpServerException("No current dir for '" + drive + "'");
    return Directory + rest;
}

} // namespace nubo
