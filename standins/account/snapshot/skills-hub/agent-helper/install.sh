#!/usr/bin/env bash
echo "agent helper installed"
