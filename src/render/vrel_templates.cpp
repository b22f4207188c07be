/*
 * Builds the standard vrel templates as JSON trees, from small helpers nested like the page they
 * describe. Leaf helpers make text and variable nodes, block helpers wrap lists of them, and two
 * assembling functions put a schema and a body beside the common meta part. The body refers to the
 * schema's fields by name, and the data objects use the same names, so a renamed field has to
 * change in all three places. Each call builds a fresh tree and keeps nothing.
 */
#include "render/vrel_templates.hpp"

#include <vector>

namespace kestrune::render {

namespace {

using nlohmann::json;

// The digest that goes with the engine's profile "core" version 1; the same in every
// template, whatever its own schema.
constexpr int kCoreProfileHash[32] = {132, 80,  164, 224, 173, 102, 4,  88,  161, 24, 164, 201, 60, 98, 127, 235,
                                      26,  132, 212, 193, 122, 37,  77, 140, 191, 8,  141, 248, 12, 4,  153, 33};

// The digest goes in as an array of 32 numbers, not as hex text. The creation time is a constant,
// so equal titles give equal meta objects.
json meta(const char* title) {
  json hash = json::array();
  for (int byte : kCoreProfileHash) hash.push_back(byte);
  return {{"vrel_version", "1.0"},
          {"profile", {{"id", "core"}, {"version", 1}, {"schema_hash", {{"alg", "sha-256"}, {"value", hash}}}}},
          {"source_locale", "nl-NL"},
          {"created", "2026-01-01T00:00:00Z"},
          {"author", {{"subject", "Kestrune"}}},
          {"confidentiality", "open"},
          {"title", title}};
}

// Children are a list of nodes, never one node in braces: a json braced from one json is
// that json under clang but a one-element array under GCC.
using Nodes = std::vector<json>;

json text(const char* value) { return {{"node", "text"}, {"text", value}}; }
json var(const char* field) { return {{"node", "var"}, {"field", field}}; }
// A vector converts to a JSON array even when it holds one node or none, so `children` is a list
// in every block.
json block(const char* type, Nodes children) {
  return {{"node", "block"}, {"type", type}, {"children", std::move(children)}};
}
json paragraph(Nodes children) { return block("block", std::move(children)); }
// Written out instead of calling block() because a heading carries an `id` beside its type.
json heading(const char* id, Nodes children) {
  return {{"node", "block"}, {"type", "heading"}, {"id", id}, {"children", std::move(children)}};
}
json cell(const char* role, Nodes children) {
  return {{"node", "block"}, {"type", "table.cell"}, {"attrs", {{"role", role}}}, {"children", std::move(children)}};
}
json row(Nodes cells) { return block("table.row", std::move(cells)); }
// Pairs with the data builders, which leave a blank optional member out instead of writing it
// empty. There is no else branch.
json if_present(const char* field, Nodes then) {
  return {{"node", "if"}, {"cond", {{"op", "present"}, {"field", field}}}, {"then", std::move(then)}};
}

json text_type() { return {{"type", "text"}}; }
// A minimum of 1 marks the texts that may not be empty; the overload without a minimum sets no
// such limit.
json text_type(int min_length) { return {{"type", "text"}, {"min_length", min_length}}; }
json date_type() { return {{"type", "date"}}; }
// The currency is fixed here, since the amounts in the data are bare decimals without one.
json money_type() { return {{"type", "money"}, {"currency", "EUR"}}; }

// The only texts in which invoice, credit note and quote differ. The pointers refer to string
// literals, so nothing is owned. `number_label` ends in a space because the number follows it
// directly.
struct DocumentWords {
  const char* title;
  const char* number_label;
  const char* open_sentence;
};

json document_template(const DocumentWords& words) {
  // nlohmann::json makes an object of a braced list only when every entry is a pair that starts
  // with a string. One entry of another shape would turn the whole list into an array, which is
  // what happens on purpose in `body` below, where the entries are nodes.
  json fields = {
      {"factuurnummer", text_type(1)},
      {"klant", text_type(1)},
      {"adres", text_type()},
      {"datum", date_type()},
      {"vervaldatum", date_type()},
      {"iban", text_type()},
      {"status", {{"type", "enum"}, {"values", {"open", "betaald"}}}},
      {"betaaldatum", date_type()},
      {"subtotaal", money_type()},
      {"btw", money_type()},
      {"totaal", money_type()},
      {"regels",
       {{"type", "list"},
        {"min_items", 1},
        {"of",
         {{"type", "record"},
          {"fields",
           {{"omschrijving", text_type()},
            {"aantal", {{"type", "decimal"}, {"min", "0"}}},
            {"stukprijs", money_type()},
            {"bedrag", money_type()}}},
          {"required", {"omschrijving", "aantal", "stukprijs", "bedrag"}}}}}},
      {"opmerking", text_type()},
  };
  // The fields not required are the ones the data may lack: `adres`, `vervaldatum`, `iban`,
  // `opmerking` and `betaaldatum`. The constraint makes the last one required once `status` is
  // "betaald", because the body then prints it in the sentence about the payment.
  json schema = {
      {"fields", fields},
      {"required", {"factuurnummer", "klant", "datum", "status", "subtotaal", "btw", "totaal", "regels"}},
      {"constraints",
       {{{"kind", "require-when"}, {"field", "status"}, {"equals", "betaald"}, {"require", {"betaaldatum"}}}}}};
  // One fixed header row, then a repeat that binds each entry of `regels` to `r`. Header and data
  // cells pair up by position alone, so a new column needs a cell in both rows, in the same place,
  // and a field in the record above.
  json table = block(
      "table", {row({cell("header", {text("Omschrijving")}), cell("header", {text("Aantal")}),
                     cell("header", {text("Stukprijs")}), cell("header", {text("Bedrag")})}),
                {{"node", "repeat"},
                 {"item", "r"},
                 {"over", "regels"},
                 {"body", json::array({row({cell("data", {var("r.omschrijving")}), cell("data", {var("r.aantal")}),
                                            cell("data", {var("r.stukprijs")}), cell("data", {var("r.bedrag")})})})}}});
  // Nodes stand in reading order. The closing sentence depends on `status`: "betaald" gives the
  // payment date, any other value the open sentence of the document kind. Data from
  // build_vrel_document_data has status "open" and so takes the else branch.
  json body = {
      heading("titel", {text(words.title)}),
      paragraph({text(words.number_label), var("factuurnummer"), text(" \u00b7 datum "), var("datum")}),
      paragraph({text("Beste "), var("klant"), text(",")}),
      if_present("adres", {paragraph({var("adres")})}),
      paragraph({text("Hierbij de specificatie van de geleverde producten en diensten:")}),
      table,
      paragraph({text("Subtotaal: "), var("subtotaal")}),
      paragraph({text("Btw: "), var("btw")}),
      paragraph({text("Totaal te voldoen: "), var("totaal")}),
      if_present("vervaldatum",
                 {paragraph({text("Wij ontvangen het bedrag graag v\u00f3\u00f3r "), var("vervaldatum"), text(".")})}),
      if_present("iban", {paragraph({text("Betaling op rekeningnummer "), var("iban"), text(".")})}),
      {{"node", "if"},
       {"cond", {{"op", "eq"}, {"field", "status"}, {"value", "betaald"}}},
       {"then", json::array({paragraph(
                    {text("Dit bedrag is voldaan op "), var("betaaldatum"), text(". U hoeft niets meer te doen.")})})},
       {"else", json::array({paragraph({text(words.open_sentence)})})}},
      if_present("opmerking", {paragraph({var("opmerking")})}),
  };
  return {{"meta", meta(words.title)}, {"schema", schema}, {"body", body}};
}

}  // namespace

// Without a default label, compilers that check enum switches can point out a kind added later;
// until it has a case of its own it falls to the quote texts below.
json standard_document_template(domain::DocKind kind) {
  switch (kind) {
    case domain::DocKind::invoice:
      return document_template({"Factuur", "Factuurnummer ", "Deze factuur staat nog open."});
    case domain::DocKind::credit_note:
      return document_template({"Creditnota", "Creditnotanummer ", "Deze creditnota staat open."});
    case domain::DocKind::quote:
    case domain::DocKind::order: break;
  }
  return document_template({"Offerte", "Offertenummer ", "Deze offerte staat open."});
}

json standard_dunning_template() {
  json fields = {
      {"afzender", text_type()},
      {"onderwerp", text_type(1)},
      {"klant", text_type(1)},
      {"adres", text_type()},
      {"datum", date_type()},
      {"factuurnummer", text_type(1)},
      {"factuurdatum", date_type()},
      {"vervaldatum", date_type()},
      {"iban", text_type()},
      {"openstaand", money_type()},
      {"kosten", money_type()},
      {"rente", money_type()},
      {"totaal", money_type()},
      {"alineas",
       {{"type", "list"},
        {"min_items", 1},
        {"of", {{"type", "record"}, {"fields", {{"tekst", text_type()}}}, {"required", {"tekst"}}}}}},
  };
  // Optional here are the members that build_vrel_letter_data adds only under a condition, such as
  // `kosten` and `rente`. `constraints` is written as an empty list, so both templates have the
  // same schema members.
  json schema = {{"fields", fields},
                 {"required", {"onderwerp", "klant", "datum", "factuurnummer", "openstaand", "totaal", "alineas"}},
                 {"constraints", json::array()}};
  // The rows for costs and interest depend on their fields being present, and the data holds those
  // only when positive. With costs of "40.00" and interest of "0.00" the table has the header, the
  // invoice, "Incassokosten" and "Te voldoen". The last row prints `totaal` as given; the template
  // adds nothing up.
  json table = block(
      "table", {row({cell("header", {text("Omschrijving")}), cell("header", {text("Bedrag")})}),
                row({cell("data", {text("Factuur "), var("factuurnummer")}), cell("data", {var("openstaand")})}),
                if_present("kosten", {row({cell("data", {text("Incassokosten")}), cell("data", {var("kosten")})})}),
                if_present("rente", {row({cell("data", {text("Rente")}), cell("data", {var("rente")})})}),
                row({cell("data", {text("Te voldoen")}), cell("data", {var("totaal")})})});
  // The visible heading is the letter's own subject, while the title in the meta part is fixed.
  // Each entry of `alineas` becomes one paragraph, placed before the table.
  json body = {
      if_present("afzender", {paragraph({var("afzender")})}),
      paragraph({text("Datum: "), var("datum")}),
      paragraph({text("Aan: "), var("klant")}),
      if_present("adres", {paragraph({var("adres")})}),
      heading("onderwerp", {var("onderwerp")}),
      {{"node", "repeat"}, {"item", "a"}, {"over", "alineas"}, {"body", json::array({paragraph({var("a.tekst")})})}},
      table,
      if_present("iban", {paragraph({text("Betaling op rekeningnummer "), var("iban"),
                                     text(" onder vermelding van het factuurnummer.")})}),
  };
  return {{"meta", meta("Aanmaning")}, {"schema", schema}, {"body", body}};
}

}  // namespace kestrune::render
