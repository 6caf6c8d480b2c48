#!/usr/bin/env bash
echo "memory uninstalled for $1"
