# SPDX-License-Identifier: MIT
# OCI's names for the Debian architectures: HEARTBEAT_OCI_ARCHITECTURE_<arch>,
# and HEARTBEAT_OCI_VARIANT_<arch> where OCI names a variant (armhf is arm,
# variant v7).
set(HEARTBEAT_OCI_ARCHITECTURE_amd64 amd64)
set(HEARTBEAT_OCI_ARCHITECTURE_arm64 arm64)
set(HEARTBEAT_OCI_ARCHITECTURE_armhf arm)
set(HEARTBEAT_OCI_VARIANT_armhf v7)
set(HEARTBEAT_OCI_ARCHITECTURE_ppc64el ppc64le)
set(HEARTBEAT_OCI_ARCHITECTURE_s390x s390x)
