// The five managed maps: open connections, open transactions, running
// queries, SSH tunnels and MQTT connections.
//
// Each map is a shared handle to one FairMutex guarding a hash map from an
// exact text key to a value. Entries own their values: replacing or removing
// an entry drops the old value (the value's destructor does what dropping
// means for it). Lock order: ConnectionPoolMap before SshTunnelMap; no other
// two locks are held together.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "lib/fair_mutex.h"

namespace morvo {

class ConnectionPool;  // an open connection (pool or client), src/db
class AbortHandle;     // a running query task, lib/task.h
class SshTunnel;       // a running tunnel, src/ssh_tunnel
class MqttConnection;  // an MQTT client and its event loop, src/mqtt

template <class Value, class Tag>
class ManagedMap {
 public:
  using Map = std::unordered_map<std::string, Value>;

  // Exclusive access to the map for as long as the guard lives.
  class Guard {
   public:
    explicit Guard(ManagedMap& owner) : owner_(&owner), lock_(owner.mu_) {}
    Map& operator*() { return owner_->map_; }
    Map* operator->() { return &owner_->map_; }

   private:
    ManagedMap* owner_;
    std::unique_lock<FairMutex> lock_;
  };

  ManagedMap() = default;
  ManagedMap(const ManagedMap&) = delete;
  ManagedMap& operator=(const ManagedMap&) = delete;

  Guard lock() { return Guard(*this); }

 private:
  FairMutex mu_;
  Map map_;
};

struct ConnectionPoolTag {};
struct TransactionTag {};
struct QueryTaskTag {};
struct SshTunnelTag {};
struct MqttTag {};

using ConnectionPoolMap = ManagedMap<std::shared_ptr<ConnectionPool>, ConnectionPoolTag>;
using TransactionStore = ManagedMap<std::shared_ptr<ConnectionPool>, TransactionTag>;
using QueryTaskMap = ManagedMap<std::shared_ptr<AbortHandle>, QueryTaskTag>;
using SshTunnelMap = ManagedMap<std::shared_ptr<SshTunnel>, SshTunnelTag>;
using MqttConnectionMap = ManagedMap<std::shared_ptr<MqttConnection>, MqttTag>;

// The five maps, created empty in this order at start-up and kept for the
// process's life. Commands receive shared handles to the maps they name.
struct ManagedState {
  std::shared_ptr<ConnectionPoolMap> connections = std::make_shared<ConnectionPoolMap>();
  std::shared_ptr<TransactionStore> transactions = std::make_shared<TransactionStore>();
  std::shared_ptr<QueryTaskMap> queries = std::make_shared<QueryTaskMap>();
  std::shared_ptr<SshTunnelMap> tunnels = std::make_shared<SshTunnelMap>();
  std::shared_ptr<MqttConnectionMap> mqtt = std::make_shared<MqttConnectionMap>();
};

}  // namespace morvo
