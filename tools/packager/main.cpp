// korvel-packager: the publisher's packaging tool (see packager.h).
//
//   korvel-packager --product DIR --out DIR --base-url URL --sign-key FILE
//                   [--serial N] [--expires DAYS] [--threads N] [--no-chunks]
//                   [--compression NAME] [--level 0-9] [--jobs N]
//   korvel-packager sign DIR --sign-key FILE [--serial N] [--expires DAYS]
//   korvel-packager verify DIR --pub FILE [--pub FILE]
//   korvel-packager prune DIR --keep N

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/scrambled_text.h"
#include "download/signing.h"
#include "packager/packager.h"
#include "platform/console.h"
#include "platform/text_codec.h"

namespace {

// Turns the command line into one call of the packager library and the outcome into text and an
// exit status. The first argument may select sign, verify or prune; otherwise main() reads the
// options of a full publish. The commands check their arguments before they load a signing key or
// touch a tree, so a mistyped option costs no password prompt and changes nothing. Status 0 means
// done, 1 that the work or the signing key failed, and 2 that the command line, or a public key
// given to verify, couldn't be used.
const char kUsage[] =
    "usage: korvel-packager --product DIR --out DIR --base-url URL\n"
    "                       --sign-key FILE [--serial N] [--expires DAYS]\n"
    "                       [--threads N] [--no-chunks] [--compression NAME]\n"
    "                       [--level 0-9] [--jobs N]\n"
    "       korvel-packager sign DIR --sign-key FILE [--serial N]\n"
    "                       [--expires DAYS]\n"
    "       korvel-packager verify DIR --pub FILE [--pub FILE]\n"
    "       korvel-packager prune DIR --keep N\n"
    "\n"
    "Writes one 7z package per file of DIR, the download manifest and the\n"
    "download settings into the output folder, which the download server\n"
    "serves at URL, and signs the manifest and the settings. Each package\n"
    "goes into a folder named by its SHA-256 (files/<sha256>/), and the\n"
    "manifest goes live last: a publish only adds packages, so installs of\n"
    "an earlier manifest go on. The manifest is also kept as\n"
    "manifests/<serial>.xml, for prune.\n"
    "  --sign-key FILE     the publisher's minisign secret key; an encrypted\n"
    "                      key's password comes from KORVEL_SIGN_PASSWORD or,\n"
    "                      on a terminal, is asked for\n"
    "  --serial N          the signatures' serial, never lower than the last\n"
    "                      publish's (default: the current Unix time)\n"
    "  --expires DAYS      days until the signatures expire (default 30)\n"
    "  --unsigned          write no signatures (the installer refuses such a\n"
    "                      tree; for tests)\n"
    "  --threads N         files the installer downloads at once (default 4;\n"
    "                      -1: no limit)\n"
    "  --no-chunks         no parallel byte ranges for files over 16 MiB\n"
    "  --compression NAME  lzma2 (default), lzma, ppmd, bzip2, deflate, copy\n"
    "  --level 0-9         compression level (default 5)\n"
    "  --jobs N            files packed at once (default: the processors)\n"
    "\n"
    "sign: signs the manifest and the settings of a published tree again\n"
    "(a later expiry, a new serial).\n"
    "verify: checks a published tree as the installer will: both signatures\n"
    "against the public key(s) and every package's size and SHA-256; one\n"
    "line per problem and exit status 1 when there is one.\n"
    "prune: removes the packages that neither the live manifest nor any of\n"
    "the last N kept manifests names, and the kept manifests before those\n"
    "(never while a publish into DIR runs).\n";

// Looked up by loadSecretKey() and named in its error message; the usage text spells it out
// separately, so a rename has to be made in both places.
constexpr char kPasswordVariable[] = "KORVEL_SIGN_PASSWORD";

// Takes the whole argument or nothing: "12x" and an empty string are refused, and *value is then
// left as it was. A sign is allowed, which --threads -1 relies on; callers that need a positive
// number check that themselves.
bool integer(const char* text, int* value) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  // The bounds make the cast to int lossless. They also catch overflow without errno, since strtol
  // then returns the largest or smallest long, which lies outside them.
  if (end == text || *end != '\0' || n < -1000000 || n > 1000000)
    return false;
  *value = static_cast<int>(n);
  return true;
}

bool serialNumber(const char* text, uint64_t* value) {
  // strtoull would skip leading blanks and accept a minus sign, turning "-1" into the largest
  // 64-bit value. Requiring a digit first shuts out both, and the empty string too.
  if (*text < '0' || *text > '9')
    return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but doesn't clear it on success, so an older ERANGE would make
  // a good number look too large.
  errno = 0;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // 0 isn't a usable serial: it is what signCommand() passes on when no --serial was given.
  if (*end != '\0' || errno == ERANGE || n == 0)
    return false;
  *value = n;
  return true;
}

// Reads the argument's bytes as UTF-8, so names outside ASCII don't depend on the platform's
// narrow encoding.
std::filesystem::path pathArgument(const char* text) {
  return std::filesystem::u8path(text);
}

// Binary mode keeps the bytes as stored, with no line end conversion. An empty file counts as read
// and gives an empty text, which is left to the key parsers to judge.
bool readFile(const char* path, std::string* text) {
  std::ifstream in(pathArgument(path), std::ios::binary);
  if (!in)
    return false;
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

// Returns the status so that callers can write return usageError(...). The argument may also be a
// phrase, such as "sign: no folder", when something is absent rather than wrong.
int usageError(const std::string& argument) {
  std::fprintf(stderr, "korvel-packager: bad argument %s\n\n%s",
               argument.c_str(), kUsage);
  return 2;
}

// The secret key of `path`, decrypted with the password from the
// environment or the terminal when it is encrypted; reports why not.
std::optional<korvel::SecretKey> loadSecretKey(const char* path) {
  std::string text;
  if (!readFile(path, &text)) {
    std::fprintf(stderr, "korvel-packager: cannot read the key %s\n", path);
    return std::nullopt;
  }
  std::string password;
  // An unencrypted key skips this block and is read with the password left empty.
  if (korvel::isEncryptedSecretKey(text)) {
    // The environment comes before the terminal, so unattended runs are never held up by a prompt.
    // A variable that is set but empty still counts as given.
    if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
      password = fromEnvironment;
    } else if (!korvel::platform::readPasswordFromTerminal(
                   "Password of the secret key: ", &password)) {
      std::fprintf(stderr,
                   "korvel-packager: the key %s is encrypted: give its "
                   "password in %s\n",
                   path, kPasswordVariable);
      return std::nullopt;
    }
  }
  std::string error;
  std::optional<korvel::SecretKey> key =
      korvel::readSecretKey(text, password, &error);
  // Both secrets are wiped as soon as the key has been parsed and before the result is tested, so
  // a refused key gets the same treatment as a good one. Neither string can be used after this.
  korvel::wipeSecret(password);
  korvel::wipeSecret(text);
  if (!key)
    std::fprintf(stderr, "korvel-packager: %s: %s\n", path, error.c_str());
  return key;
}

// Prints the serial and expiry from the outcome, not from the options, since either may have been
// left to its default.
void reportSigned(const korvel::packager::Outcome& outcome) {
  std::printf("korvel-packager: signed with serial %llu, expires %s\n",
              static_cast<unsigned long long>(outcome.serial),
              korvel::utcTimeText(outcome.expires).c_str());
}

// Expects the folder in argv[2] and option and value pairs after it. A repeated option overrides
// the earlier one.
int signCommand(int argc, char** argv) {
  if (argc < 3)
    return usageError("sign: no folder");
  const char* keyPath = nullptr;
  uint64_t serial = 0;
  int expiresDays = 30;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null for the last argument. An option without its value then matches no branch below and is
    // reported as a bad argument.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Stands as the answer for --sign-key, whose branch only stores the pointer; the numeric
    // branches overwrite it with their parser's verdict.
    bool used = value != nullptr;
    if (arg == "--sign-key" && value)
      keyPath = value;
    else if (arg == "--serial" && value)
      used = serialNumber(value, &serial);
    else if (arg == "--expires" && value)
      used = integer(value, &expiresDays);
    else
      used = false;
    if (!used)
      return usageError(arg);
    // Steps over the value; the loop's own increment steps over the option.
    ++i;
  }
  if (keyPath == nullptr)
    return usageError("sign: no --sign-key");
  // Loaded once all the arguments have been accepted, because this may stop to ask for a password.
  const std::optional<korvel::SecretKey> key = loadSecretKey(keyPath);
  if (!key)
    return 1;
  const korvel::packager::Outcome outcome = korvel::packager::signPublished(
      pathArgument(argv[2]), *key, serial, expiresDays);
  if (!outcome.ok) {
    std::fprintf(stderr, "korvel-packager: %s\n", outcome.error.c_str());
    return 1;
  }
  reportSigned(outcome);
  return 0;
}

int verifyCommand(int argc, char** argv) {
  if (argc < 3)
    return usageError("verify: no folder");
  std::vector<korvel::PublicKey> keys;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // The bound is tested here, before argv[i + 1] is read below. --pub may be repeated, and each
    // one adds a key to the list.
    if (arg != "--pub" || i + 1 >= argc)
      return usageError(arg);
    std::string text, error;
    std::optional<korvel::PublicKey> key;
    if (readFile(argv[i + 1], &text))
      key = korvel::readPublicKey(text, &error);
    else
      error = "cannot read it";
    // An unusable key ends with 2, which keeps status 1 for problems found in the tree itself.
    if (!key) {
      std::fprintf(stderr, "korvel-packager: %s: %s\n", argv[i + 1],
                   error.c_str());
      return 2;
    }
    keys.push_back(*key);
    ++i;
  }
  if (keys.empty())
    return usageError("verify: no --pub");
  const std::vector<std::string> problems = korvel::packager::verifyPublished(
      pathArgument(argv[2]), keys, static_cast<int64_t>(std::time(nullptr)));
  // The problems are the command's result, so they go to stdout, one per line and without the
  // program's name; a script can read them from there.
  for (const std::string& problem : problems)
    std::printf("%s\n", problem.c_str());
  if (!problems.empty())
    return 1;
  std::printf("korvel-packager: %s verified\n", argv[2]);
  return 0;
}

int pruneCommand(int argc, char** argv) {
  if (argc < 3)
    return usageError("prune: no folder");
  int keep = 0;
  bool haveKeep = false;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // The order matters: the bound is checked before argv[i + 1] is parsed, and keep is compared
    // only after integer() has set it. integer() lets 0 and negative numbers through, so they are
    // stopped here.
    if (arg != "--keep" || i + 1 >= argc || !integer(argv[i + 1], &keep) ||
        keep < 1) {
      return usageError(arg);
    }
    haveKeep = true;
    ++i;
  }
  // There is no default count: as the command deletes files, the number to keep has to be stated.
  if (!haveKeep)
    return usageError("prune: no --keep");
  const korvel::packager::PruneOutcome outcome =
      korvel::packager::prunePublished(pathArgument(argv[2]), keep);
  if (!outcome.ok) {
    std::fprintf(stderr, "korvel-packager: %s\n", outcome.error.c_str());
    return 1;
  }
  std::printf(
      "korvel-packager: removed %d packages (%lld bytes) and %d manifests; "
      "%d manifests kept\n",
      outcome.packagesRemoved, static_cast<long long>(outcome.bytesRemoved),
      outcome.manifestsRemoved, outcome.manifestsKept);
  return 0;
}

}  // namespace

// A command word counts only as the first argument. Later on, "sign" would be read as an unknown
// option and refused.
int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "sign")
    return signCommand(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "verify")
    return verifyCommand(argc, argv);
  if (argc >= 2 && std::string(argv[1]) == "prune")
    return pruneCommand(argc, argv);

  korvel::packager::Options options;
  options.jobs = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency() may return 0 when the number isn't known, and at least one job is
  // needed.
  if (options.jobs < 1)
    options.jobs = 1;
  bool haveProduct = false, haveOut = false;
  const char* keyPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    // Starts as true here, unlike in signCommand(): the branches that take a value have already
    // checked that there is one, and anything else reaches the last branch, which clears it.
    bool used = true;
    if (arg == "--product" && value) {
      options.productFolder = pathArgument(value);
      haveProduct = true;
    } else if (arg == "--out" && value) {
      options.outputFolder = pathArgument(value);
      haveOut = true;
    } else if (arg == "--base-url" && value) {
      options.baseAddress = value;
    } else if (arg == "--sign-key" && value) {
      keyPath = value;
    } else if (arg == "--serial" && value) {
      used = serialNumber(value, &options.serial);
    } else if (arg == "--expires" && value) {
      used = integer(value, &options.expiresDays);
    } else if (arg == "--threads" && value) {
      used = integer(value, &options.threadCount);
    } else if (arg == "--compression" && value) {
      options.compression = value;
    } else if (arg == "--level" && value) {
      used = integer(value, &options.level);
    } else if (arg == "--jobs" && value) {
      // The parser alone would accept 0 or a negative count.
      used = integer(value, &options.jobs) && options.jobs >= 1;
    } else if (arg == "--no-chunks") {
      // A flag has no value, so continue bypasses the extra ++i at the end of the loop; without
      // it, the next option would be swallowed.
      options.chunked = false;
      continue;
    } else if (arg == "--unsigned") {
      options.writeUnsigned = true;
      continue;
    } else if (arg == "--help" || arg == "-h") {
      // Asked for, so the text goes to stdout with status 0; when required options are absent it
      // goes to stderr with 2. Arguments are handled in order, so a bad one before --help is
      // reported instead.
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      used = false;
    }
    if (!used)
      return usageError(arg);
    ++i;
  }
  // An empty --base-url is treated like an absent one.
  if (!haveProduct || !haveOut || options.baseAddress.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Together with the check after it, this demands exactly one of --sign-key and --unsigned.
  // Signing is never skipped just because the key was forgotten.
  if (keyPath == nullptr && !options.writeUnsigned) {
    std::fputs(
        "korvel-packager: no --sign-key: the installer takes only a signed "
        "manifest and settings\n",
        stderr);
    return 2;
  }
  if (keyPath != nullptr && options.writeUnsigned)
    return usageError("--unsigned with --sign-key");
  if (keyPath != nullptr) {
    // Comes after all the checks, so a password is asked for only when the command line is
    // complete.
    options.signingKey = loadSecretKey(keyPath);
    if (!options.signingKey)
      return 1;
  }

  const korvel::packager::Outcome outcome = korvel::packager::package(options);
  if (!outcome.ok) {
    std::fprintf(stderr, "korvel-packager: %s\n", outcome.error.c_str());
    return 1;
  }
  // Counts just the packages new to the tree. If 10 files were packed and 7 of their packages were
  // already there, the line below says 3 added.
  int added = 0;
  for (const korvel::packager::PublishedPackage& package : outcome.packages)
    added += package.added ? 1 : 0;
  std::printf(
      "korvel-packager: %d files, %lld bytes, in %lld bytes of "
      "packages (%d added to the tree)\n",
      outcome.files, static_cast<long long>(outcome.productBytes),
      static_cast<long long>(outcome.packageBytes), added);
  // An unsigned publish has no signature to report, so the serial and expiry line is left out.
  if (options.signingKey)
    reportSigned(outcome);
  return 0;
}
