#pragma once
// The qelvaro-node command line.
//
//   qelvaro-node serve --folder DIR --users FILE --transfer-key-file FILE --node-key FILE
//                      [--node-id ID] [--address ADDR] [--addressing-port N] [--task-port N]
//                      [--message-port N] [--session-timeout SECONDS]
//   qelvaro-node pubkey --node-key FILE           (prints NODEKEY=<the node's public key>)
//   qelvaro-node adduser USER --users FILE        (the password is read from standard input)
//   qelvaro-node transferkey --out FILE           (a new random transfer key, for node and clients)
//   qelvaro-node keygen --out DIR                 (DIR/publisher.key and DIR/publisher.pub)
//   qelvaro-node sign FILE --key KEYFILE          (writes FILE.sig)
//   qelvaro-node publish FILE --version V --key KEYFILE --folder DIR [--name NAME] [--list NAME]
//                                                 (copies FILE into the folder, signs it and lists it)
//
// Secrets never appear on the command line: the transfer key, the node's and the publisher's
// secret keys are read from files, passwords from standard input. Without --transfer-key-file,
// serve takes the key from the environment variable QELVARO_TRANSFER_KEY. The node's key file is
// made by serve on its first start (a new key pair, readable by its owner only); serve prints the
// public key at every start, as pubkey does, for the clients' setting [UPGRADE] NODEKEY.
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "upgrade/node/node_server.h"

namespace qelvaro::node {

std::string NodeUsage();

struct ServeCommand {
    NodeOptions options;
    std::filesystem::path transfer_key_file;  // empty: the environment variable
    std::filesystem::path node_key_file;
};

// Throws std::invalid_argument for a bad argument.
ServeCommand ParseServeArguments(const std::vector<std::string>& arguments);

// The first line of a key file, without its line break and surrounding blanks; throws Error.
std::string ReadKeyFile(const std::filesystem::path& file);

// The node's secret key for serve: read from the command's node key file, which is made first
// (a new key pair, readable by its owner only) when it does not exist yet; `created` tells. Throws
// Error for a key file inside the served folder, one that others may read, or a malformed key.
std::string PrepareNodeKey(const ServeCommand& command, bool& created);

// Runs every verb but serve; returns the exit code (0 done, 1 failed, 2 bad arguments).
int RunNodeCommand(const std::string& verb, const std::vector<std::string>& arguments, std::istream& in,
                   std::ostream& out, std::ostream& err);

}  // namespace qelvaro::node
