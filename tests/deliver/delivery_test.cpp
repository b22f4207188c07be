/*
 * Checks mail delivery from the port setting up to the finished message. The dispatcher is tested
 * with counting backends, the SMTP session against a fake server whose transcript shows what was
 * sent and in which order, and the MIME builder on its text alone. The session tests go through
 * send(), which turns a DeliveryError into a string, so that success is the empty string. Header
 * tests look at the raw text for line lengths and folding, then parse it back to show that no
 * value was changed on the way.
 */
#include "deliver/delivery.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/text.hpp"
#include "support/fake_smtp.hpp"

namespace kestrune::deliver {
namespace {

using test::FakeSmtp;
using test::FakeSmtpOptions;
using test::parse_mime;
using test::TestTls;

TEST(SmtpPort, DigitsWithOptionalPlusElse587) {
  // A valid port is digits with at most one plus in front and a value up to 65535; other text
  // gives 587. The value counts, not the length: "0000000025" has ten digits and is 25, while
  // "65536" is one too high. Zero is a valid result and does not fall back.
  const std::pair<const char*, int> cases[] = {{"+25", 25},        {"0", 0},    {"465", 465},       {"65535", 65535},
                                               {" 25", 587},       {"-1", 587}, {"65536", 587},     {"", 587},
                                               {"25a", 587},       {"+", 587},  {"0000000025", 25}, {"036887", 36887},
                                               {"+0065535", 65535}};
  for (const auto& [text, port] : cases) EXPECT_EQ(parse_smtp_port(text), port) << '"' << text << '"';
}

// Counts through a pointer because the dispatcher takes ownership of the backend and the test
// could not ask it afterwards. The counter must outlive the dispatcher. Only Email is claimed,
// which leaves Sms without a backend.
class CountingBackend : public DeliveryBackend {
 public:
  explicit CountingBackend(int* sent) : sent_(sent) {}
  bool supports_channel(DeliveryChannel channel) const override { return channel == DeliveryChannel::Email; }
  void send(const DeliveryMessage&) override { ++*sent_; }

 private:
  int* sent_;
};

TEST(Dispatcher, OutboxSucceedsAtOnceAndTheFirstServingBackendSends) {
  int first = 0;
  int second = 0;
  const auto dispatcher = DeliveryDispatcher()
                              .add_backend(std::make_unique<CountingBackend>(&first))
                              .add_backend(std::make_unique<CountingBackend>(&second));
  // The channel keeps its default, which has to be Email for the counting backends to be asked at
  // all.
  DeliveryMessage message;
  dispatcher.deliver(message);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);

  message.channel = DeliveryChannel::Outbox;
  // A dispatcher without backends must not throw here: the outbox channel needs none.
  DeliveryDispatcher().deliver(message);
  message.channel = DeliveryChannel::Sms;
  try {
    dispatcher.deliver(message);
    ADD_FAILURE() << "no backend serves SMS";
  } catch (const DeliveryError& e) {
    EXPECT_STREQ(e.what(), "geen backend voor dit kanaal (later via de distributie-service)");
    // A channel without a backend gives kind 2, apart from the 3 that send() below expects of a
    // failed SMTP delivery.
    EXPECT_EQ(e.kind(), 2);
    EXPECT_EQ(e.channel(), DeliveryChannel::Sms);
  }
}

// A valid message with ASCII headers and no attachments. Tests change only the fields they are
// about, so a failure points at that change.
DeliveryMessage message() {
  DeliveryMessage m;
  m.recipient_name = "Klant";
  m.recipient_email = "klant@example.nl";
  m.subject = "Factuur 2025-0001";
  m.body = "Beste Klant,\n\nHierbij factuur 2025-0001 als bijlage.\n\nMet vriendelijke groet";
  return m;
}

// "" when the delivery succeeds, else its message.
std::string send(const SmtpSettings& settings, const DeliveryMessage& m, SmtpTransportOptions options = {},
                 const core::Clock& clock = core::system_clock()) {
  try {
    SmtpBackend(settings, clock, std::move(options)).send(m);
  } catch (const DeliveryError& e) {
    // Checked here so that a test which expects a failure also pins its kind. Exceptions of other
    // types pass through and fail the test.
    EXPECT_EQ(e.kind(), 3);
    return std::string("failed: ") + e.what();
  }
  return "";
}

class Smtp : public ::testing::Test {
 protected:
  // By default the settings ask for STARTTLS and a login, the strictest combination; tests turn
  // off one or the other through the arguments.
  SmtpSettings settings(const FakeSmtp& server, bool starttls = true, std::string username = "user") const {
    SmtpSettings s;
    s.host = "127.0.0.1";
    s.port = static_cast<std::uint16_t>(server.port());
    s.username = std::move(username);
    s.password = "secret";
    s.from_email = "facturen@example.nl";
    s.from_name = "Mijn bedrijf";
    s.starttls = starttls;
    return s;
  }
  SmtpTransportOptions trusted() const { return {std::chrono::seconds(10), tls.ca_file()}; }
  // Serves both sides: the fake server takes it for its TLS end and the client gets its CA file.
  // As a fixture member it outlives the servers, which are locals of the test bodies.
  TestTls tls;
};

TEST_F(Smtp, UpgradesBeforeLoginAndPrefersPlain) {
  FakeSmtp server({}, &tls);
  EXPECT_EQ(send(settings(server), message(), trusted()), "");
  const auto t = server.transcript();
  // Seven entries are the five read by index below plus MAIL and RCPT. The assertion stops the
  // test before an index could run past a short transcript.
  ASSERT_GE(t.size(), 7u);
  EXPECT_EQ(t[0], "EHLO [127.0.0.1]");
  EXPECT_EQ(t[1], "STARTTLS");
  EXPECT_EQ(t[2], "<tls>");
  // The second EHLO is needed because what a server announced before TLS no longer counts once the
  // connection is encrypted. Only then may AUTH follow.
  EXPECT_EQ(t[3], "EHLO [127.0.0.1]");
  EXPECT_TRUE(t[4].rfind("AUTH PLAIN", 0) == 0) << t[4];
  EXPECT_TRUE(server.saw("MAIL FROM:<facturen@example.nl>"));
  EXPECT_TRUE(server.saw("RCPT TO:<klant@example.nl>"));
  EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(Smtp, LoginWhenPlainIsNotOffered) {
  // With LOGIN as the only mechanism on offer the client must fall back to it instead of failing.
  FakeSmtp server({.auth = "LOGIN"}, &tls);
  EXPECT_EQ(send(settings(server), message(), trusted()), "");
  EXPECT_TRUE(server.saw("AUTH LOGIN"));
  EXPECT_FALSE(server.saw("AUTH PLAIN"));
}

TEST_F(Smtp, RefusalsSendNoCredentialsAndNoMessage) {
  struct Case {
    const char* name;
    FakeSmtpOptions server;
    bool starttls;
  };
  // Each case keeps the user name "user", so a login is wanted but cannot be done: TLS is missing
  // in the first two, a usable mechanism in the last two. The client must give up rather than go
  // on without the login.
  const Case cases[] = {
      {"STARTTLS required but not offered", {.offer_starttls = false}, true},
      {"a user name without TLS", {}, false},
      {"a user name and no AUTH offered", {.auth = ""}, true},
      {"an unknown mechanism only", {.auth = "CRAM-MD5"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSmtp server(c.server, &tls);
    EXPECT_NE(send(settings(server, c.starttls), message(), trusted()), "");
    EXPECT_FALSE(server.saw("AUTH"));
    EXPECT_TRUE(server.messages().empty());
    // This search finds the password in clear text only, since SMTP logins carry it in base64; the
    // AUTH check above covers that form.
    for (const auto& line : server.transcript()) EXPECT_EQ(line.find("secret"), std::string::npos);
  }
}

TEST_F(Smtp, BlankUserNameSendsNoLoginAndPlainModeNeverUpgrades) {
  FakeSmtp server({}, &tls);
  // Three spaces count as no user name. The session then runs in plain text without a login,
  // although the server offers both STARTTLS and AUTH; with a real name the same settings are
  // refused in the test above.
  EXPECT_EQ(send(settings(server, false, "   "), message(), trusted()), "");
  EXPECT_FALSE(server.saw("AUTH"));
  EXPECT_FALSE(server.saw("STARTTLS"));
  EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(Smtp, ServerRefusalsAndSilenceFail) {
  {
    FakeSmtp server({.reject_rcpt = true}, &tls);
    EXPECT_NE(send(settings(server), message(), trusted()), "");
    // A refused recipient has to end the session before the message text is handed over.
    EXPECT_TRUE(server.messages().empty());
  }
  FakeSmtp server({.hang = true}, &tls);
  // The short limit replaces the ten seconds of trusted(), so a server that says nothing makes the
  // send fail after about 300 ms.
  EXPECT_NE(send(settings(server), message(), {std::chrono::milliseconds(300), tls.ca_file()}), "");
}

TEST_F(Smtp, ChecksBeforeAnyConnection) {
  FakeSmtp server({}, &tls);
  // The steps below spoil one value at a time and first restore the one before, since the first
  // check that fails decides the message. No step may reach the server, which the empty transcript
  // at the end shows for all of them.
  SmtpSettings s = settings(server);
  DeliveryMessage m = message();
  s.host = "  ";
  EXPECT_EQ(send(s, m), "failed: geen SMTP-host ingesteld");
  s = settings(server);
  m.recipient_email = " ";
  EXPECT_EQ(send(s, m), "failed: ontvanger heeft geen e-mailadres");
  m = message();
  s.from_email = "";
  // Only the start of the text is compared here and for the recipient below; what follows the
  // colon is left open.
  EXPECT_EQ(send(s, m).rfind("failed: afzender ongeldig: ", 0), 0u);
  s = settings(server);
  // Written into the command as it stands, this address would end the RCPT line and start a second
  // one for another recipient.
  m.recipient_email = "klant@example.nl>\r\nRCPT TO:<x@y.z";
  EXPECT_EQ(send(s, m).rfind("failed: ontvanger ongeldig: ", 0), 0u);
  EXPECT_TRUE(server.transcript().empty());
}

TEST_F(Smtp, MessageCarriesBodyAndAttachmentsExactly) {
  FakeSmtp server({}, &tls);
  DeliveryMessage m = message();
  m.subject = "Factuur €12 – ‘test’";
  // CR and LF each become one space, which gives the two spaces in the expected To field. The
  // colon and the at sign then force the name into quotes.
  m.recipient_name = "Evil\r\nBcc: victim@example.com";
  std::string pdf = "%PDF-1.4\n";
  // 3000 bytes run through all 256 values more than eleven times, NUL, CR and LF included, so an
  // encoding that is not exact for binary data shows up.
  for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i % 256);
  // "bogus" has no slash and so is no media type; the part must fall back to
  // application/octet-stream. The second name has no extension and has to stay that way.
  m.attachments = {{"factuur-2025-0001.pdf", "application/pdf", pdf}, {"voorwaarden", "bogus", "terms"}};
  const std::chrono::year_month_day day{std::chrono::year{2025} / 6 / 1};
  // A fixed time makes the Date field predictable: noon plus seven seconds on 1 June 2025 gives
  // 12:00:07 +0000.
  const core::FixedClock clock(std::chrono::sys_days(day) + std::chrono::hours(12) + std::chrono::seconds(7), day);
  ASSERT_EQ(send(settings(server), m, trusted(), clock), "");
  ASSERT_EQ(server.messages().size(), 1u);
  const auto [head, parts] = parse_mime(server.messages()[0]);

  EXPECT_NE(head.find("Subject: =?UTF-8?B?"), std::string::npos);
  // Looks for Bcc at the start of a line only, because the same letters rightly remain inside the
  // quoted To name.
  EXPECT_EQ(head.find("\r\nBcc:"), std::string::npos);
  EXPECT_NE(head.find("From: Mijn bedrijf <facturen@example.nl>\r\n"), std::string::npos);
  EXPECT_NE(head.find("To: \"Evil  Bcc: victim@example.com\" <klant@example.nl>\r\n"), std::string::npos);
  EXPECT_NE(head.find("MIME-Version: 1.0\r\n"), std::string::npos);
  EXPECT_NE(head.find("Date: Sun, 01 Jun 2025 12:00:07 +0000\r\n"), std::string::npos) << head;
  // The body comes first and the attachments follow in their given order: one plus two parts.
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].content, m.body);
  EXPECT_NE(parts[0].headers.find("text/plain; charset=utf-8"), std::string::npos);
  EXPECT_EQ(parts[1].content, pdf);
  EXPECT_NE(parts[1].headers.find("Content-Type: application/pdf"), std::string::npos);
  EXPECT_NE(parts[1].headers.find("filename=\"factuur-2025-0001.pdf\""), std::string::npos);
  EXPECT_NE(parts[2].headers.find("Content-Type: application/octet-stream"), std::string::npos);
  EXPECT_NE(parts[2].headers.find("filename=\"voorwaarden\""), std::string::npos);
}

TEST(MimeHeaders, EachMessageHasItsOwnIdInTheSendersDomain) {
  struct Case {
    const char* name;
    std::string from_email;
    std::string domain;
  };
  // The domain is what follows the last at sign. In the last case the field would take 47
  // characters for its name, brackets, id and at sign plus 960 for the domain, 1007 in all and
  // over the limit of 998, so a fixed domain stands in.
  const Case cases[] = {
      {"plain", "facturen@example.nl", "example.nl"},
      {"after_the_last_at", "a@b@mail.example.com", "mail.example.com"},
      {"too_long_for_its_line", "f@" + std::string(960, 'd'), "kestrune.invalid"},
  };
  const std::regex field("\r\nMessage-ID: <([0-9a-f]{32})@([^>\r\n]*)>\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSettings s;
    s.from_email = c.from_email;
    std::set<std::string> ids;
    for (int n = 0; n < 2; ++n) {
      const std::string text = build_mime_message(s, message(), std::chrono::system_clock::now());
      // The 2 keeps the line break of the last header, without which the pattern could not match a
      // Message-ID that comes last.
      const std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
      std::smatch m;
      ASSERT_TRUE(std::regex_search(head, m, field)) << head.substr(0, 300);
      EXPECT_EQ(m[2].str(), c.domain);
      // The match includes the line breaks on both sides; less those 4 characters it is the length
      // of the line itself.
      EXPECT_LE(m.length(0) - 4, 998);
      EXPECT_NE(head.find("\r\nDate: "), std::string::npos);
      ids.insert(m[1].str());
    }
    // The same message built twice must get two ids, so the id cannot be derived from the content
    // alone.
    EXPECT_EQ(ids.size(), 2u);
  }
}

// The Subject field of a built message, unfolded lines kept as they are.
std::string subject_field(const DeliveryMessage& m) {
  SmtpSettings s;
  s.from_email = "facturen@example.nl";
  const std::string text = build_mime_message(s, m, std::chrono::system_clock::now());
  const auto start = text.find("Subject: ");
  // Relies on Date being the field right after Subject. Folded lines stay in, as they begin with a
  // space and not with a field name.
  const auto end = text.find("\r\nDate: ", start);
  return text.substr(start, end - start);
}

TEST(MimeSubject, LineBreaksInAnAsciiSubjectBecomeSpaces) {
  DeliveryMessage m = message();
  m.subject = "Factuur\r\n2025-0001\nBcc: x@example.com";
  // Each CR and each LF becomes its own space, hence two after "Factuur" and one before "Bcc". The
  // text is kept, but it can no longer begin a header.
  EXPECT_EQ(subject_field(m), "Subject: Factuur  2025-0001 Bcc: x@example.com");
}

TEST(MimeSubject, ALongNonAsciiSubjectIsSplitIntoShortEncodedWords) {
  DeliveryMessage m = message();
  m.subject.clear();
  // The euro sign takes three bytes, so 30 of them make 90 bytes or 120 base64 characters. An
  // encoded word may be 75 long, 12 of which are its frame, so one word cannot hold them.
  for (int i = 0; i < 30; ++i) m.subject += "\u20AC";
  const std::string field = subject_field(m).substr(std::string("Subject: ").size());
  std::string decoded;
  std::size_t words = 0;
  for (std::size_t at = 0; at < field.size();) {
    const auto next = field.find("\r\n ", at);
    const std::string word = field.substr(at, next == std::string::npos ? std::string::npos : next - at);
    SCOPED_TRACE(word);
    EXPECT_LE(word.size(), 75u);
    ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?="));
    // The prefix is 10 characters and the suffix 2. Each word is decoded by itself, as a mail
    // reader would do, before the pieces are joined.
    decoded += test::unbase64(word.substr(10, word.size() - 12));
    ++words;
    // Skips the three characters of the fold, CR, LF and space, which belong to no word.
    at = next == std::string::npos ? field.size() : next + 3;
  }
  EXPECT_GT(words, 1u);
  EXPECT_EQ(decoded, m.subject);
}

// A long header value keeps every line within RFC 5322's 998 octets and reads back unchanged:
// folded at white space where it has some, else as encoded words; a long file name goes in
// RFC 2231 continuations.
TEST(MimeHeaders, LongValuesStayWithinTheLineLimitAndReadBackUnchanged) {
  std::string words;
  while (words.size() < 1230) words += "Bakkerij De Vries ";
  // 69 rounds of 18 characters plus these two make 1244, well past one line, with a space to fold
  // at every few letters.
  words += "BV";
  const std::string unbroken(1230, 'x');
  struct Case {
    const char* name;
    std::string subject, recipient, from_name;
    const char* expect;  // in the head
  };
  const Case cases[] = {
      {"subject_with_spaces", words, "Klant", "", "\r\n Bakkerij"},
      {"subject_without", unbroken, "Klant", "", "Subject: =?UTF-8?B?"},
      {"recipient_with_spaces", "Factuur", words, "", "\r\n Bakkerij"},
      {"recipient_without", "Factuur", unbroken, "", "To: =?UTF-8?B?"},
      {"quoted_recipient", "Factuur", "De Vries, " + words, "", "To: \"De Vries,"},
      {"sender_without", "Factuur", "Klant", unbroken, "From: =?UTF-8?B?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSettings s;
    s.from_email = "facturen@example.nl";
    s.from_name = c.from_name;
    DeliveryMessage m = message();
    m.subject = c.subject;
    m.recipient_name = c.recipient;
    // One space and one non-ASCII character in a name of over 400 characters rule out a plain
    // quoted file name on a single line.
    m.attachments = {{std::string(400, 'f') + " \u20AC.pdf", "application/pdf", "%PDF"}};
    const std::string text = build_mime_message(s, m, std::chrono::system_clock::now());
    const auto [head, parts] = parse_mime(text);
    EXPECT_LE(test::longest_line(text), 998u);
    EXPECT_NE(head.find(c.expect), std::string::npos) << head.substr(0, 300);
    EXPECT_EQ(test::header_value(head, "Subject"), c.subject);
    // The comma is special in an address list, so that name has to read back in quotes; the others
    // come back bare.
    const std::string quoted = c.recipient.find(',') != std::string::npos ? "\"" + c.recipient + "\"" : c.recipient;
    EXPECT_EQ(test::header_value(head, "To"), quoted + " <klant@example.nl>");
    // Without a sender name the address stands alone, with no angle brackets.
    EXPECT_EQ(test::header_value(head, "From"),
              c.from_name.empty() ? "facturen@example.nl" : c.from_name + " <facturen@example.nl>");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_NE(parts[1].headers.find("filename*0*=UTF-8''ffff"), std::string::npos);
    EXPECT_NE(parts[1].headers.find(";\r\n filename*1*=ffff"), std::string::npos);
  }
}

// The file name a mail client reads from RFC 2231 continuations: each part decoded on its
// own (a "%" escape cut between two parts decodes as no escape), then joined.
std::string continued_filename(const std::string& headers) {
  std::string name;
  for (int part = 0;; ++part) {
    // Only part 0 carries the character set. The numbers must run on without a gap, since the
    // first one not found ends the name.
    const std::string key = "filename*" + std::to_string(part) + "*=" + (part == 0 ? "UTF-8''" : "");
    auto at = headers.find(key);
    if (at == std::string::npos) return name;
    at += key.size();
    name += core::percent_decode(headers.substr(at, headers.find_first_of(";\r", at) - at));
  }
}

// Parts run to 60 characters: after 59 "a" the first escape of "é" ("%C3%A9") begins at a
// part's last character, after 58 at its last but one.
TEST(MimeHeaders, ALongFileNameReadsBackWholeFromContinuationsThatKeepEachEscape) {
  for (const unsigned lead : {59u, 58u}) {
    SCOPED_TRACE(lead);
    const std::string name = std::string(lead, 'a') + "\u00e9" + std::string(300, 'a') + ".pdf";
    SmtpSettings s;
    s.from_email = "facturen@example.nl";
    DeliveryMessage m = message();
    m.attachments = {{name, "application/pdf", "%PDF"}};
    const auto [head, parts] = parse_mime(build_mime_message(s, m, std::chrono::system_clock::now()));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(continued_filename(parts[1].headers), name) << parts[1].headers;
  }
}

TEST(MimeHeaders, AnAddressTooLongForAHeaderLineIsRefused) {
  SmtpSettings s;
  s.from_email = "facturen@example.nl";
  DeliveryMessage m = message();
  // An address, unlike a display name, cannot be folded or encoded to fit, so the builder has to
  // throw instead of writing a line of over 1000 characters.
  m.recipient_email = std::string(1000, 'k') + "@example.nl";
  try {
    build_mime_message(s, m, std::chrono::system_clock::now());
    ADD_FAILURE() << "built a message for an address that fits no header line";
  } catch (const DeliveryError& e) {
    EXPECT_STREQ(e.what(), "ontvanger ongeldig: adres te lang");
  }
}

}  // namespace
}  // namespace kestrune::deliver
