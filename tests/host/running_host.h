#pragma once

#include "host/host_server.h"
#include "host/store/folder_store.h"

#include <filesystem>

namespace tovelin::test {

// The host's server in this process on 127.0.0.1 and a free port, over a data folder the
// test owns; stopped when this object goes.
class RunningHost
{
public:
    explicit RunningHost(const std::filesystem::path& dataDir, ServerSettings settings = {})
        : m_store(dataDir), m_server(m_store, std::move(settings))
    {
        m_server.bind({"127.0.0.1"}, 0);
        m_server.start();
    }

    std::uint16_t port() const { return m_server.port(); }
    FolderStore& store() { return m_store; }
    HostServer& server() { return m_server; }

private:
    FolderStore m_store;
    HostServer m_server;
};

} // namespace tovelin::test
