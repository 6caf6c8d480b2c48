#!/usr/bin/env bash
echo "starting"
echo "something went wrong" >&2
exit 3
