#!/usr/bin/env bash
echo "Checkpoint installed"
