// A simulation host, a NATS host and two relay hosts as network namespaces
// of this machine, linked by veth pairs through the NATS host: viewers of
// each relay get the simulation host's records; a relay cut off from NATS
// by nftables keeps its last picture and says the source is lost, and
// resumes once the cut is lifted. Needs root (namespaces), ip and nft;
// skipped otherwise.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "process.h"
#include "resources.h"
#include "temp_folder.h"
#include "viewer_peer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr auto DEADLINE = 30s;

const char* const WORLD = R"(<?xml version="1.0"?>
<sdf version="1.9"><world name="w">
<model name="ground"><static>true</static><link name="l"><collision name="c"><geometry><plane><normal>0 0 1</normal></plane></geometry></collision></link></model>
<model name="a"><pose>0 0 1 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial><collision name="c"><geometry><box><size>0.5 0.5 0.5</size></box></geometry></collision></link></model>
<model name="b"><pose>1 0 2 0 0 0</pose><link name="l"><inertial><mass>1</mass></inertial><collision name="c"><geometry><sphere><radius>0.3</radius></sphere></geometry></collision></link></model>
</world></sdf>
)";

bool sh(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespaces: sim, nats, relay1, relay2 (each name prefixed by this
// process's id), the NATS host at 10.88.K.1 on the link to host K
// (1: sim, 2: relay1, 3: relay2), the host at 10.88.K.2.
class Hosts {
  public:
    Hosts() : prefix_("qr" + std::to_string(getpid()) + "-") {}
    ~Hosts() {
        for (const char* h : {"sim", "nats", "relay1", "relay2"}) sh("ip netns del " + name(h));
    }
    std::string name(const std::string& host) const { return prefix_ + host; }
    bool make() {
        for (const char* h : {"sim", "nats", "relay1", "relay2"})
            if (!sh("ip netns add " + name(h)) || !sh("ip -n " + name(h) + " link set lo up")) return false;
        int k = 1;
        for (const char* h : {"sim", "relay1", "relay2"}) {
            const std::string a = "qa" + std::to_string(getpid() % 10000) + std::to_string(k);
            const std::string b = "qb" + std::to_string(getpid() % 10000) + std::to_string(k);
            const std::string net = "10.88." + std::to_string(k) + ".";
            if (!sh("ip link add " + a + " netns " + name("nats") + " type veth peer name " + b + " netns " +
                    name(h)) ||
                !sh("ip -n " + name("nats") + " addr add " + net + "1/24 dev " + a) ||
                !sh("ip -n " + name(h) + " addr add " + net + "2/24 dev " + b) ||
                !sh("ip -n " + name("nats") + " link set " + a + " up") ||
                !sh("ip -n " + name(h) + " link set " + b + " up"))
                return false;
            ++k;
        }
        return true;
    }
    // Argv running `argv` in the namespace of `host`.
    std::vector<std::string> in(const std::string& host, std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", name(host)});
        return argv;
    }

  private:
    std::string prefix_;
};

// What a viewer in the namespace `ns` gets from 127.0.0.1:port there,
// through a thread that enters the namespace.
std::vector<std::uint8_t> recordsIn(const std::string& ns, std::uint16_t port) {
    std::vector<std::uint8_t> records;
    std::thread([&] {
        const int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) return;
        close(fd);
        testsupport::ViewerPeer peer(port);
        testsupport::PeerReply reply;
        if (peer.request(testsupport::startCameraRequest(), &reply)) records = reply.records;
    }).join();
    return records;
}

std::uint16_t readPort(ChildProcess& p) {
    unsigned port = 0;
    const auto portLine = [&] {
        const std::string out = "\n" + p.output();
        const std::size_t at = out.find("\nport ");
        return at != std::string::npos && out.find('\n', at + 1) != std::string::npos &&
               std::sscanf(out.c_str() + at + 1, "port %u\n", &port) == 1;
    };
    return testsupport::waitUntil(portLine, DEADLINE) ? static_cast<std::uint16_t>(port) : 0;
}

TEST(RelayHosts, RelaysOnOtherHostsServeTheSimulationAndSurviveACut) {
    if (geteuid() != 0 || !sh("command -v nft") || !sh("command -v ip"))
        GTEST_SKIP() << "needs root, ip and nft";
    Hosts hosts;
    ASSERT_TRUE(hosts.make());
    testsupport::TempFolder folder;
    const std::string file = folder.write("arm.sdf", WORLD);

    auto nats =
        ChildProcess::start(hosts.in("nats", {"/usr/sbin/nats-server", "-a", "0.0.0.0", "-p", "4222"}));
    ASSERT_TRUE(nats);
    ASSERT_TRUE(nats->waitForErrorOutput("Server is ready", DEADLINE)) << nats->errorOutput();
    auto serve =
        ChildProcess::start(hosts.in("sim", {QUOREL_SERVE_PATH, file, "--port", "0", "--bind", "127.0.0.1",
                                             "--paused", "--publish", "nats://10.88.1.1:4222"}));
    ASSERT_TRUE(serve);
    const std::uint16_t direct = readPort(*serve);
    ASSERT_NE(direct, 0) << serve->errorOutput();
    std::unique_ptr<ChildProcess> relays[2];
    std::uint16_t ports[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string host = "relay" + std::to_string(i + 1);
        relays[i] = ChildProcess::start(
            hosts.in(host, {QUOREL_RELAY_PATH, "nats://10.88." + std::to_string(i + 2) + ".1:4222", "arm",
                            "--port", "0", "--bind", "127.0.0.1"}));
        ASSERT_TRUE(relays[i]);
        ports[i] = readPort(*relays[i]);
        ASSERT_NE(ports[i], 0) << relays[i]->errorOutput();
    }
    const auto expected = recordsIn(hosts.name("sim"), direct);
    ASSERT_FALSE(expected.empty());
    for (int i = 0; i < 2; ++i) {
        const std::string ns = hosts.name("relay" + std::to_string(i + 1));
        EXPECT_TRUE(testsupport::waitUntil([&] { return recordsIn(ns, ports[i]) == expected; }, DEADLINE));
    }

    // The NATS host drops what relay 1 sends it: relay 1 no longer hears
    // the publisher, relay 2 goes on.
    const std::string nft = "ip netns exec " + hosts.name("nats") + " nft ";
    ASSERT_TRUE(sh(nft + "add table inet cut"));
    ASSERT_TRUE(sh(nft + "'add chain inet cut in { type filter hook input priority 0; }'"));
    ASSERT_TRUE(sh(nft + "add rule inet cut in ip saddr 10.88.2.2 drop"));
    EXPECT_TRUE(relays[0]->waitForErrorOutput("quorel-relay: source lost at ", DEADLINE))
        << relays[0]->errorOutput();
    EXPECT_EQ(recordsIn(hosts.name("relay1"), ports[0]), expected);
    EXPECT_EQ(recordsIn(hosts.name("relay2"), ports[1]), expected);
    EXPECT_EQ(relays[1]->errorOutput().find("source lost"), std::string::npos);

    ASSERT_TRUE(sh(nft + "delete table inet cut"));
    EXPECT_TRUE(relays[0]->waitForErrorOutput("quorel-relay: source back", DEADLINE))
        << relays[0]->errorOutput();
    EXPECT_EQ(recordsIn(hosts.name("relay1"), ports[0]), expected);
}

}  // namespace
