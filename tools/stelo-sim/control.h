#pragma once

// The control channel: a Unix domain socket on which tests and scripts send
// one command per line and get one reply line per command.

#include <functional>
#include <string>
#include <vector>

#include "result.h"

namespace sim {

class ControlServer {
public:
    using Handler = std::function<std::string(std::string const& line)>;

    ControlServer() = default;
    ~ControlServer();
    ControlServer(ControlServer const&) = delete;
    ControlServer& operator=(ControlServer const&) = delete;

    // Listens on `path`, readable and writable by this user only. A stale
    // socket left by an earlier run is replaced; any other file is not.
    app::Status listen(std::string const& path);
    void close();

    // Descriptors to poll for input: the listener and each client.
    std::vector<int> descriptors() const;

    // Accepts, reads and answers whatever is ready on `fd`.
    void service(int fd, Handler const& handler);

private:
    struct Client {
        int fd;
        std::string input;
    };
    void drop_client(std::size_t index);

    int m_listener = -1;
    std::string m_path;
    std::vector<Client> m_clients;
};

}
