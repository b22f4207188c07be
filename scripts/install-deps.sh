#!/usr/bin/env bash
# Installs every package Kestrune needs to build, run and test on Debian bookworm.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends \
  build-essential cmake pkg-config git ca-certificates \
  libcpp-httplib-dev libboost1.81-dev nlohmann-json3-dev libsqlitecpp-dev libsqlite3-dev sqlite3 \
  libsodium-dev libargon2-dev libcairo2-dev libfreetype-dev fonts-dejavu-core \
  libpugixml-dev libzip-dev libicu-dev libspdlog-dev libfmt-dev \
  libhowardhinnant-date-dev libcurl4-openssl-dev libssl-dev \
  libgtest-dev libgmock-dev libbenchmark-dev poppler-utils curl libjemalloc-dev libmimalloc-dev \
  libxml2-utils default-jre-headless libsaxonhe-java \
  clang clang-format libclang-rt-dev
