#!/bin/bash
# The Rados Gateway (the site's S3 service) and its S3 user corvane. Enabling
# the gateway and creating the user must succeed: the site settings read the
# user's keys later.
set -u

if ! sudo microceph enable rgw; then
  if sudo microceph status 2>/dev/null | grep -q rgw; then
    echo "RGW may already be enabled"
  else
    echo "ERROR: enabling the Rados Gateway failed" >&2
    exit 1
  fi
fi
for _ in $(seq 1 30); do
  if sudo microceph.ceph -s 2>/dev/null | grep -q "rgw:"; then
    echo "RGW is running"
    break
  fi
  sleep 2
done
if sudo microceph.radosgw-admin user info --uid=corvane >/dev/null 2>&1; then
  echo "S3 user corvane already exists"
  exit 0
fi
if ! sudo microceph.radosgw-admin user create --uid=corvane --display-name="Corvane S3 Admin" \
    --caps="buckets=*;users=*;usage=read;metadata=read" >/dev/null; then
  echo "ERROR: creating the S3 user corvane failed" >&2
  exit 1
fi
if ! sudo microceph.radosgw-admin user info --uid=corvane >/dev/null 2>&1; then
  echo "ERROR: the S3 user corvane does not exist after its creation" >&2
  exit 1
fi
echo "S3 user corvane created"
