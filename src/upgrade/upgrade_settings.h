#pragma once
// The auto-upgrade's settings: section UPGRADE of the settings file.
//
//   NODE          the update node's address (IPv4 address or host name)   shipped empty: no attempt
//   ADDRPORT      its addressing port                                      5880
//   TASKPORT      its task port (0: the port the addressing port names)    5881
//   MSGPORT       its message port (0: likewise)                           5882
//   USERID        the user id of the log-in                                admin
//   PASSWORD      the password of the log-in                               (empty)
//   TRANSFERKEY   the transfer key, at least 20 printable characters      shipped empty: no attempt
//   NODEKEY       the update node's Ed25519 public key, 64 hex digits      shipped empty: no attempt
//                 (what qelvaro-node serve and qelvaro-node pubkey print)
//   MODULELIST    the module list's path on the node                       upgradefiles\modulelist.txt
//   PUBLISHERKEY  the publisher's Ed25519 public key, 64 hex digits        the product's own key
//   NOTICE        the text of the progress window                          (below)
#include <string>

namespace qelvaro::upgrade {

inline constexpr const char* kUpgradeSection = "UPGRADE";

// The public key that checks the product's published builds.
inline constexpr const char* kShippedPublisherKey =
    "e7dceba0692a0606a15ba72f2485b8d89cd830f41dcb95ead8cd4b3d040e96cf";

inline constexpr const char* kShippedUpgradeNotice = "正在下载新版本，完成后程序将自动重新启动，请稍候……";

inline constexpr const char* kShippedModuleList = "upgradefiles\\modulelist.txt";

struct UpgradeSettings {
    std::string node_address;
    int addressing_port = 5880;
    int task_port = 5881;
    int message_port = 5882;
    std::string user_id = "admin";
    std::string password;
    std::string transfer_key;
    std::string node_key;
    std::string module_list = kShippedModuleList;
    std::string publisher_key = kShippedPublisherKey;
    std::string notice = kShippedUpgradeNotice;
};

// The settings as the settings file has them now; a port that is no number of 0..65535 (the
// addressing port: 1..65535) takes its shipped value. Never throws.
UpgradeSettings ReadUpgradeSettings();

}  // namespace qelvaro::upgrade
