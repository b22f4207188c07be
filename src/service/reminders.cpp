/*
 * Dunning letters are rendered here and sent as reminders, one at a time on request or for all of
 * a company's invoices in a scheduled run. Both senders take the same path: decide on a context in
 * a write transaction, insert the log row, commit, then render and e-mail from that same context.
 * When delivery throws an ApiError the log row is deleted in a second transaction. The context is
 * the only thing passed between the steps, so the letter, the log row and the mail agree on level
 * and amounts. Downloading a letter shares the rendering but writes no log row.
 */
#include "service/reminders.hpp"

#include "core/api_error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "deliver/vrel.hpp"
#include "render/letter_pdf.hpp"
#include "render/vrel_data.hpp"
#include "service/delivery.hpp"
#include "service/documents.hpp"
#include "service/dunning.hpp"
#include "service/render.hpp"
#include "service/render_context.hpp"
#include "service/settings.hpp"
#include "service/vrel_templates.hpp"
#include "storage/dunning_store.hpp"
#include "storage/invoice_store.hpp"

namespace kestrune::service {

namespace {

// An invoice whose relation was not found is still addressed, by its relation id, so a letter
// never lacks a recipient for that reason.
std::string recipient_name(const domain::DunningContext& context) {
  return context.relation ? context.relation->name : context.invoice.relation_id;
}

// At most two lines: the street as stored, then postal code and city trimmed.
std::vector<std::string> letter_address_lines(const domain::DunningContext& context) {
  std::vector<std::string> lines;
  if (!context.relation) return lines;
  if (!core::trim_white_space(context.relation->street).empty()) lines.push_back(context.relation->street);
  // Trimming after the join removes the space a missing half leaves: an empty postal code with
  // city "Utrecht" gives "Utrecht", and two empty halves give an empty text and no line.
  const std::string place(core::trim_white_space(context.relation->postal_code + " " + context.relation->city));
  if (!place.empty()) lines.push_back(place);
  return lines;
}

std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (const std::string& part : parts) {
    // The test is on the text built so far, not on the position, so empty leading parts get no
    // separator: {"", "a"} joins to "a".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The relation's own address, untrimmed as stored; refused before anything is claimed.
std::string reminder_address(const domain::DunningContext& context) {
  if (!context.relation || !context.relation->email || core::trim_white_space(*context.relation->email).empty()) {
    throw core::ApiError::validation("error.delivery.no_email");
  }
  return *context.relation->email;
}

// Runs after the claim is committed and holds no transaction itself. Any ApiError from it must
// reach the caller, which answers by releasing the claim.
void deliver_reminder(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                      const std::string& company_id, const domain::DunningContext& context,
                      const deliver::SmtpTransportOptions& transport) {
  const std::string number = context.invoice.number.value_or("");
  deliver::DeliveryMessage message;
  message.recipient_name = recipient_name(context);
  // Both senders already made this check on the same context before claiming, so here it only
  // fetches the address.
  message.recipient_email = reminder_address(context);
  message.subject = context.subject;
  message.body = context.body;
  // The PDF is rendered before the mail is handed over, so a letter that cannot be drawn means no
  // mail goes out. Invoice number 2024-001 gives the attachment name "aanmaning-2024-001.pdf".
  message.attachments.push_back(
      {"aanmaning-" + number + ".pdf", "application/pdf", render_dunning_pdf(pool, key, clock, company_id, context)});
  message.reference = number;
  send_email(pool, key, clock, company_id, message, transport);
}

// Writes the reminder's log row inside the deciding transaction and answers its id.
std::string claim_reminder(storage::Tx& tx, const core::Clock& clock, const std::string& company_id,
                           const domain::DunningContext& context, const std::string& channel) {
  storage::DunningLogEntry entry;
  entry.company_id = company_id;
  entry.invoice_id = context.invoice.id;
  entry.level_ordinal = context.level.ordinal;
  entry.channel = channel;
  // The moment of claiming, which comes before the actual delivery.
  entry.sent_at = core::format_rfc3339_local(clock.now());
  entry.amount_due = context.outstanding;
  // Fee and interest are logged as one sum, apart from the invoice amount: 100.00 outstanding with
  // a fee of 40.00 and interest of 1.50 is logged as amount_due 100.00 and costs 41.50.
  entry.costs = context.fee + context.interest;
  return storage::insert_dunning_log(tx, entry);
}

// Takes a claim back after its delivery failed, so the level is proposed again.
void release_claim(const storage::Pool& pool, const std::string& company_id, const std::string& row_id) {
  // An ApiError is logged and not passed on. Callers are already handling a failed delivery:
  // throwing from here would replace that error in a single send and end a scheduled run early.
  // When the removal fails, the row stays in the log.
  try {
    auto tx = pool.write();
    storage::delete_dunning_log(tx, company_id, row_id);
    tx.commit();
  } catch (const core::ApiError& e) {
    core::log_target(core::kDunningLog)
        ->error("reminder log row {} of a failed delivery could not be removed: {}", row_id, e.display());
  }
}

}  // namespace

std::string render_dunning_pdf(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                               const std::string& company_id, const domain::DunningContext& context) {
  const CompanyBlock company = load_company_block(pool, company_id);
  const std::vector<std::string> address = letter_address_lines(context);
  const std::string date = core::format_date(clock.today());
  const domain::Invoice& invoice = context.invoice;
  // An invoice without a due date shows an empty text in both renderings.
  const std::string due = invoice.due_date ? core::format_date(*invoice.due_date) : "";

  if (service::read_setting(pool, company_id, "pdf_renderer", "builtin") != "vrel") {
    // Filled by position, so the values must follow the field order of LetterView; neighbours of
    // one type, such as the texts, can trade places without a compile error.
    render::LetterView view{company.name,
                            company.lines,
                            recipient_name(context),
                            address,
                            date,
                            context.subject,
                            context.body,
                            invoice.number.value_or(""),
                            core::format_date(invoice.issue_date),
                            due,
                            invoice.currency,
                            context.outstanding,
                            context.fee,
                            context.interest,
                            context.total,
                            context.lang};
    return render::write_letter_pdf(view, load_pdf_style(pool, company_id));
  }

  // The engine takes the sender as one text, so the company name goes in front of its lines and
  // all are joined with line breaks; the recipient's address is joined with commas instead.
  std::vector<std::string> sender{company.name};
  sender.insert(sender.end(), company.lines.begin(), company.lines.end());
  render::VrelLetterInput letter;
  letter.sender = joined(sender, "\n");
  letter.subject = context.subject;
  letter.relation_name = recipient_name(context);
  // Left unset when the relation is missing or has neither street nor place, rather than set to an
  // empty text.
  if (!address.empty()) letter.relation_address = joined(address, ", ");
  letter.letter_date = date;
  letter.invoice_number = invoice.number.value_or("");
  letter.invoice_date = core::format_date(invoice.issue_date);
  letter.due_date = due;
  letter.company_iban = company.iban;
  letter.body = context.body;
  letter.outstanding = context.outstanding.to_string();
  letter.costs = context.fee.to_string();
  letter.interest = context.interest.to_string();
  letter.total = context.total.to_string();
  const nlohmann::json data = render::build_vrel_letter_data(letter);
  const nlohmann::json tmpl = load_dunning_template(pool, company_id);
  // Fetched last, after the letter data and template are ready, so a failure in either comes
  // before the engine's token is revealed.
  const EngineAccess engine = engine_access(pool, key, company_id);
  return deliver::render_vrel_pdf(engine.url, engine.token, tmpl, data);
}

DunningLetter dunning_letter_download(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                                      const std::string& company_id, const std::string& invoice_id,
                                      std::optional<std::int64_t> level) {
  // The letter and the number returned come from this one decision, so the two always describe the
  // same invoice.
  const domain::DunningContext context = build_dunning_context(pool, clock, company_id, invoice_id, level);
  return {context.invoice.number.value_or(""), render_dunning_pdf(pool, key, clock, company_id, context)};
}

SentReminder send_reminder(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                           const std::string& company_id, const std::string& invoice_id,
                           const std::optional<std::string>& channel, std::optional<std::int64_t> level,
                           const deliver::SmtpTransportOptions& transport) {
  // The comparison is exact: no channel, "email" and "Post" all mean e-mail. The word stored and
  // answered is therefore one of two, never the caller's own text.
  const bool post = channel && *channel == "post";
  const std::string word = post ? "post" : "email";
  domain::DunningContext context;
  std::string row_id;
  {
    auto tx = pool.write();
    // Deciding inside the write transaction is what stops double sending: a second sender waits
    // for the lock and then decides with the first one's log row already in place. Reading the
    // context before the transaction would let both pick the same level.
    context = build_dunning_context(tx, clock, company_id, invoice_id, level);
    // Called only for its refusal; the result is dropped. It stands before the claim so that a
    // relation without an address leaves no log row, and is skipped for post, which needs no
    // e-mail address.
    if (!post) reminder_address(context);
    row_id = claim_reminder(tx, clock, company_id, context, word);
    tx.commit();
  }
  // For post the committed log row is the whole result, and there is no delivery that could take
  // it back.
  if (!post) {
    try {
      deliver_reminder(pool, key, clock, company_id, context, transport);
    } catch (const core::ApiError&) {
      release_claim(pool, company_id, row_id);
      // Rethrows the delivery's own error, so the caller learns why the reminder failed and not
      // merely that the claim was released.
      throw;
    }
  }
  return {word, context.level.ordinal};
}

std::uint64_t run_scheduled_dunning(const storage::Pool& pool, const core::SecretKey& key, const core::Clock& clock,
                                    const std::string& company_id, const deliver::SmtpTransportOptions& transport) {
  std::uint64_t sent = 0;
  std::uint64_t failed = 0;
  // The ids from the headers alone; each invoice is read again in the write that claims it.
  std::vector<std::string> ids;
  {
    // The read transaction closes with this block, before the first write transaction opens; the
    // loop then works from copied ids and holds no listing open during the deliveries.
    auto tx = pool.read();
    storage::for_each_invoice_header(tx, company_id, domain::DocKind::invoice, std::nullopt,
                                     [&](domain::Invoice& header) { ids.push_back(std::move(header.id)); });
  }
  for (const std::string& id : ids) {
    domain::DunningContext context;
    std::string row_id;
    {
      auto tx = pool.write();
      try {
        // No level is passed, which leaves the choice to the automatic decision. An ApiError from
        // here or from the address check skips just this invoice, before its row is claimed.
        context = build_dunning_context(tx, clock, company_id, id, std::nullopt);
        reminder_address(context);
      } catch (const core::ApiError&) {
        continue;  // nothing due, no address, or the invoice changed since the listing
      }
      // Outside the inner try on purpose of scope: an error in claiming or committing ends the
      // run, while reminders sent earlier keep their rows.
      row_id = claim_reminder(tx, clock, company_id, context, "email");
      tx.commit();
    }
    try {
      deliver_reminder(pool, key, clock, company_id, context, transport);
      ++sent;
    } catch (const core::ApiError&) {
      // The loop goes on to the next invoice. With three claims of which one delivery fails, the
      // answer is 2 and the warning after the loop reports 1.
      release_claim(pool, company_id, row_id);
      ++failed;
    }
  }
  if (failed > 0) {
    core::log_target(core::kSchedulerLog)
        ->warn("scheduler: {} aanmaning(en) voor {} niet verstuurd; volgende ronde opnieuw", failed, company_id);
  }
  return sent;
}

}  // namespace kestrune::service
