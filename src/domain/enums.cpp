/*
 * Reads stored words into enumerators through from_word and replaces a failed match with a fixed
 * fallback. Callers therefore cannot tell an unknown text from the stored fallback word; code that
 * must refuse bad input needs from_word itself.
 */
#include "domain/enums.hpp"

#include <string>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace kestrune::domain {

DocKind parse_doc_kind(std::string_view stored) { return from_word<DocKind>(stored).value_or(DocKind::invoice); }
InvoiceStatus parse_invoice_status(std::string_view stored) {
  return from_word<InvoiceStatus>(stored).value_or(InvoiceStatus::draft);
}
LineType parse_line_type(std::string_view stored) { return from_word<LineType>(stored).value_or(LineType::item); }
VatTreatment parse_vat_treatment(std::string_view stored) {
  return from_word<VatTreatment>(stored).value_or(VatTreatment::standard);
}
CostMode parse_cost_mode(std::string_view stored) { return from_word<CostMode>(stored).value_or(CostMode::none); }
ItemKind parse_item_kind(std::string_view stored) { return from_word<ItemKind>(stored).value_or(ItemKind::service); }
ChargeKind parse_charge_kind(std::string_view stored) {
  return from_word<ChargeKind>(stored).value_or(ChargeKind::fixed);
}
Frequency parse_frequency(std::string_view stored) { return from_word<Frequency>(stored).value_or(Frequency::monthly); }

DocLang parse_doc_lang(std::string_view text) {
  // Trimming and lower-casing come first because from_word compares exactly. A longer tag such as
  // "en-GB" still matches no word and gives Dutch.
  return from_word<DocLang>(core::ascii_lower(core::trim_white_space(text))).value_or(DocLang::nl);
}

}  // namespace kestrune::domain
