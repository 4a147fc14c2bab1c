// wsserver.h -- the listening socket, the poll loop, the world's timers and the stop signals
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "wsconnection.h"
#include "wsoptions.h"
#include "wsworld.h"

// One more is accepted, told nothing and closed at once.
constexpr size_t SERVER_MAX_CLIENTS = 64;
constexpr int SERVER_LISTEN_BACKLOG = 64;
// Accepting stops after this many per wake-up, so a flood of connects cannot starve the clients.
constexpr int SERVER_ACCEPTS_PER_WAKE = 16;

class Server : public WorldOutput {
public:
    explicit Server(const Options &options);
    ~Server() override;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Serves until SIGINT or SIGTERM; returns the exit status.
    int run();

    void sendLine(int session, const std::string &line) override;
    void loggedIn(int session, const std::string &name, int object_id) override;

private:
    bool openListener();
    void acceptClients();
    void admit(int socket, const std::string &peer);
    void receiveFrom(Connection &connection);
    // Flushes every queue and removes the clients marked as gone, until none is left.
    void settle();
    WorldTime elapsed() const;

    Options options;
    std::chrono::steady_clock::time_point start;
    World world;
    int listener = -1;
    int connections_made = 0;
    std::map<int, std::unique_ptr<Connection>> connections;  // by client number
    std::set<int> closing;  // client numbers to remove once the current work is done
};
