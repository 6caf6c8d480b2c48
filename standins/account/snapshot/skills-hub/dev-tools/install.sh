#!/usr/bin/env bash
echo "dev tools installed"
