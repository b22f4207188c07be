// Request bodies of logins, user accounts, API keys and companies. They are only read; the
// readers check forms alone (no trimming, no length or blank checks: the operations do that).
// Three bodies share the name "CreateBody" in refusals; here each carries its area's name.
#pragma once

#include <optional>
#include <string>
#include <type_traits>

#include "core/record.hpp"

namespace kestrune::domain {

struct LoginBody {
  std::string username;
  std::string password;  // in clear; compared with the stored hash only

  bool operator==(const LoginBody&) const = default;
};

// "CreateBody" of user accounts.
struct UserCreateBody {
  std::string username;
  std::string password;  // in clear; only its hash is stored
  std::optional<std::string> email;
  bool is_admin = false;  // joins the group "Admin"

  bool operator==(const UserCreateBody&) const = default;
};

// "UpdateBody" of user accounts: an absent member leaves the stored value as it is.
struct UserUpdateBody {
  std::optional<std::string> email;
  std::optional<bool> is_admin;
  std::optional<bool> active;

  bool operator==(const UserUpdateBody&) const = default;
};

struct PasswordBody {
  std::string password;  // in clear; only its hash is stored

  bool operator==(const PasswordBody&) const = default;
};

// "CreateBody" of API keys. The create operation refuses an absent or blank name.
struct ApiKeyCreateBody {
  std::optional<std::string> company_id;  // taken from the body (resolve_company)
  std::optional<std::string> name;

  bool operator==(const ApiKeyCreateBody&) const = default;
};

// "CreateBody" of companies; the empty name is read.
struct CompanyCreateBody {
  std::string name;

  bool operator==(const CompanyCreateBody&) const = default;
};

inline auto record_table(std::type_identity<LoginBody>) {
  using B = LoginBody;
  return core::record<B>("LoginBody", core::required("username", &B::username),
                         core::required("password", &B::password));
}

inline auto record_table(std::type_identity<UserCreateBody>) {
  using B = UserCreateBody;
  return core::record<B>("CreateBody", core::required("username", &B::username),
                         core::required("password", &B::password), core::optional_field("email", &B::email),
                         core::defaulted("is_admin", &B::is_admin, false));
}

inline auto record_table(std::type_identity<UserUpdateBody>) {
  using B = UserUpdateBody;
  return core::record<B>("UpdateBody", core::optional_field("email", &B::email),
                         core::optional_field("is_admin", &B::is_admin), core::optional_field("active", &B::active));
}

inline auto record_table(std::type_identity<PasswordBody>) {
  using B = PasswordBody;
  return core::record<B>("PasswordBody", core::required("password", &B::password));
}

inline auto record_table(std::type_identity<ApiKeyCreateBody>) {
  using B = ApiKeyCreateBody;
  return core::record<B>("CreateBody", core::nullable("company_id", &B::company_id), core::nullable("name", &B::name));
}

inline auto record_table(std::type_identity<CompanyCreateBody>) {
  using B = CompanyCreateBody;
  return core::record<B>("CreateBody", core::required("name", &B::name));
}

}  // namespace kestrune::domain
