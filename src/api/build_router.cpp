#include "api/build_router.hpp"

#include "api/apikeys.hpp"
#include "api/auth.hpp"
#include "api/bankimport.hpp"
#include "api/branding.hpp"
#include "api/catalog.hpp"
#include "api/charges.hpp"
#include "api/companies.hpp"
#include "api/connectors.hpp"
#include "api/dashboard.hpp"
#include "api/dunning.hpp"
#include "api/health.hpp"
#include "api/integration.hpp"
#include "api/invoices.hpp"
#include "api/ledger.hpp"
#include "api/paylink.hpp"
#include "api/peppol.hpp"
#include "api/privacy.hpp"
#include "api/public_doc.hpp"
#include "api/recurring.hpp"
#include "api/relations.hpp"
#include "api/reports.hpp"
#include "api/sepa.hpp"
#include "api/users.hpp"
#include "api/vat_check.hpp"
#include "api/webhooks.hpp"

namespace kestrune::api {

Router build_router() {
  Router router;
  router.get("/api/v1/health", health, Runs::Inline);

  // One line per area, in this order; each merges the router its area builds:
  // relations, catalog, charges, invoices, dunning, bankimport, recurring, paylink, peppol,
  // privacy, public_doc, sepa, vat_check, reports, dashboard, companies, users, branding, ledger, auth, api_keys,
  // webhooks, connectors, integration (behind its own API-key check).
  router.merge(relations_router());
  router.merge(catalog_router());
  router.merge(charges_router());
  router.merge(invoices_router());
  router.merge(dunning_router());
  router.merge(bankimport_router());
  router.merge(recurring_router());
  router.merge(paylink_router());
  router.merge(peppol_router());
  router.merge(privacy_router());
  router.merge(public_doc_router());
  router.merge(sepa_router());
  router.merge(vat_check_router());
  router.merge(reports_router());
  router.merge(dashboard_router());
  router.merge(companies_router());
  router.merge(users_router());
  router.merge(branding_router());
  router.merge(ledger_router());
  router.merge(auth_router());
  router.merge(api_keys_router());
  router.merge(webhooks_router());
  router.merge(connectors_router());
  router.merge(integration_router());
  return router;
}

}  // namespace kestrune::api
