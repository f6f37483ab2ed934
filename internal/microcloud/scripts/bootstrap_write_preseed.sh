umask 077
mkdir -p "$HOME/.zrk-microcloud"
chmod 700 "$HOME/.zrk-microcloud"
cat > "$HOME/.zrk-microcloud/preseed.yaml" <<'PRESEED_EOF'
{{ .Preseed -}}
PRESEED_EOF
