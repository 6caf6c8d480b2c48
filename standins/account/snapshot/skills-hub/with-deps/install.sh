#!/usr/bin/env bash
echo "with-deps installed"
